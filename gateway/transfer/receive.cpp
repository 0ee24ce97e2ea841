// Receiving: what is left in McMail's inbound goes to CrossPoint's InPath,
// the called box's spooled mail to its MailPath.
#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/errors/notes.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/journal/journal.h"
#include "gateway/log/log.h"
#include "gateway/transfer/transfer.h"
#include "platform/services.h"

namespace {

// Without InPath or MailPath the files would land in CrossPoint's own
// directory, where nobody takes them up: they stay where they are, each
// with a skipped line, and are offered again by the next netcall.
constexpr const char* NoInPath = "No INPATH given";
constexpr const char* NoMailPath = "No MAILPATH given";

// The seconds cover the move; the line names the file where it went, at
// the time the move ended.
void Receive(StrRef source, StrRef target, NameForm form, int32_t size, uint8_t errorNumber) {
  StartTimer();
  PathText placed = MoveOrFail(source, target, form, errorNumber);
  DosTime end;
  int32_t seconds = ElapsedSeconds(&end);
  PathText shown = DirectoryPart(target);
  shown.Append(NamePart(placed));
  LogReceived(NetcallLog, shown, size, seconds, &end);
}

void ReceiveFiles() {
  ForEachInboundFile([](StrRef dir, const FindData& found) {
    const PathText& inPath = GatewaySettings.InPath;
    StrRef name = found.NameRef();
    if (inPath.Empty()) {
      LogSkipped(NetcallLog, NoInPath, name);
      return;
    }
    // A path that does not fit (InPath cut when read too) is never used.
    PathText target, source;
    if (GatewaySettings.InPathCut || !JoinPath(inPath, name, target)) {
      AboutPath(inPath, name, PathTooLong);
      FatalError(11, 1);
    }
    if (FileExists(target) || NameStaged(target)) {
      LogSkipped(NetcallLog, "File already exists", name);
      return;
    }
    if (!JoinPath(dir, name, source)) {
      AboutPath(dir, name, PathTooLong);
      FatalError(11, 1);
    }
    Receive(source, target, NameForm::Fixed, found.Size, 11);
  });
  FlushMovesOrFail(11);
}

uint8_t CalledBox() {
  uint8_t box = MainBoxIndex;
  for (uint8_t i = 1; i <= BoxTable.Count; ++i)
    if (SameAddress(BoxTable.Entry[i].Address, CalledAddress)) box = i;
  return box;
}

// Mail a dead run delivered and CrossPoint cleared from MailPath: again,
// and kept as this run's receipt. One still there only becomes a receipt.
void DeliverOwed() {
  const PathText& mailPath = GatewaySettings.MailPath;
  Str255 pattern(OwedFolder);
  pattern.Append("\\*.*");
  ForEachFile(pattern, [&mailPath](const FindData& found) {
    StrRef name = found.NameRef();
    const PathText source = InFolder(OwedFolder, name);
    PathText target;
    if (!JoinPath(mailPath, name, target)) return;
    if (FileExists(target) || NameStaged(target)) {
      DosRename(source, InFolder(ReceiptsFolder, name));
      return;
    }
    Receive(source, target, NameForm::Fixed, found.Size, 12);
  });
}

// Mail delivered into MailPath keeps its spool's file as a receipt, in a
// folder made when the first is kept.
void KeepReceipts() {
  static bool made = false;
  if (!made) made = MakeDirectory(ReceiptsFolder) == DosErr::None;
  MovesKeepReceipts(made);
}

void ReceiveMail() {
  if (!GatewaySettings.MailPath.Empty() && !GatewaySettings.MailPathCut && FileExists(OwedFolder)) {
    KeepReceipts();
    DeliverOwed();
  }
  Text<12> spool = SpoolDirectory(CalledBox());
  Str255 pattern = spool.Ref();
  pattern.Append("\\*.*");
  ForEachFile(pattern, [&spool](const FindData& found) {
    const PathText& mailPath = GatewaySettings.MailPath;
    StrRef name = found.NameRef();
    if (mailPath.Empty()) {
      LogSkipped(NetcallLog, NoMailPath, name);
      return;
    }
    // Mail CrossPoint has not taken up yet is never replaced; a name that
    // does not fit after MailPath (or a MailPath cut when read) is none.
    Text<12> freeName;
    if (GatewaySettings.MailPathCut || !FreeName(mailPath, name, MailNameForm(name), freeName)) {
      AboutPath(mailPath, name, "no free name there, or longer than a path's 79 characters");
      FatalError(12, 1);
    }
    PathText source = spool.Ref();
    source.Append('\\');
    source.Append(name);
    PathText target = mailPath;
    target.Append(freeName);
    KeepReceipts();
    Receive(source, target, MailNameForm(name), found.Size, 12);
  });
  FlushMovesOrFail(12);
  MovesKeepReceipts(false);
}

}  // namespace

void ReceiveIncoming() {
  ReceiveFiles();
  ReceiveMail();
}
