// Receiving: what is left in McMail's inbound goes to CrossPoint's InPath,
// the called box's spooled mail to its MailPath.
#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers.h"
#include "gateway/log/log.h"
#include "gateway/transfer/transfer.h"
#include "platform/dos.h"

namespace {

constexpr uint8_t FileMask = Attr::ReadOnly | Attr::Hidden | Attr::System | Attr::Archive;

// Without InPath or MailPath the files would land in CrossPoint's own
// directory, where nobody takes them up: they stay where they are, each
// with a skipped line, and are offered again by the next netcall.
constexpr const char* NoInPath = "No INPATH given";
constexpr const char* NoMailPath = "No MAILPATH given";

void ReceiveFiles() {
  const PathText& inPath = GatewaySettings.InPath;
  for (uint8_t i = 1; i <= InboundCount; ++i) {
    const PathText& dir = GatewaySettings.Inbound[i];
    Str255 pattern = dir.Ref();
    pattern.Append("*.*");
    FindData found;
    for (uint16_t rc = DosFindFirst(pattern, FileMask, found); rc == DosErr::None;
         rc = DosFindNext(found)) {
      StrRef name = found.NameRef();
      if (inPath.Empty()) {
        LogSkipped(NetcallLog, NoInPath, name);
        continue;
      }
      PathText target = inPath;
      target.Append(name);
      if (FileExists(target)) {
        LogSkipped(NetcallLog, "File already exists", name);
        continue;
      }
      PathText source = dir;
      source.Append(name);
      StartTimer();
      if (!MoveFile(source, target)) {
        DropFailedTarget(target);
        FatalError(11, 1);
      }
      int32_t seconds = ElapsedSeconds();
      LogReceived(NetcallLog, target, found.Size, seconds);
    }
  }
}

uint8_t CalledBox() {
  uint8_t box = MainBoxIndex;
  for (uint8_t i = 1; i <= BoxTable.Count; ++i)
    if (SameAddress(BoxTable.Entry[i].Address, CalledAddress)) box = i;
  return box;
}

void ReceiveMail() {
  const PathText& mailPath = GatewaySettings.MailPath;
  Text<12> spool = BoxTable.Entry[CalledBox()].BoxName.Ref();
  spool.Append(".SPL");
  Str255 pattern = spool.Ref();
  pattern.Append("\\*.*");
  FindData found;
  for (uint16_t rc = DosFindFirst(pattern, FileMask, found); rc == DosErr::None;
       rc = DosFindNext(found)) {
    StrRef name = found.NameRef();
    if (mailPath.Empty()) {
      LogSkipped(NetcallLog, NoMailPath, name);
      continue;
    }
    // Mail CrossPoint has not taken up yet is never replaced.
    Text<12> freeName;
    if (!FreeName(mailPath, name, MailNameForm(name), freeName)) FatalError(12, 1);
    PathText source = spool.Ref();
    source.Append('\\');
    source.Append(name);
    PathText target = mailPath;
    target.Append(freeName);
    StartTimer();
    if (!MoveFile(source, target)) {
      DropFailedTarget(target);
      FatalError(12, 1);
    }
    int32_t seconds = ElapsedSeconds();
    LogReceived(NetcallLog, target, found.Size, seconds);
  }
}

}  // namespace

void ReceiveIncoming() {
  ReceiveFiles();
  ReceiveMail();
}
