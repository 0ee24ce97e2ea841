// The inbound sorting on an inbound laid out from the input, with
// ProbePacket reading each packet's header: every file stays exactly once
// (in the inbound or a spool directory, no temporary left), and a mail
// file named plainly lands where its header or name says.
//
// Input: a head of box lines "<address> <bundle prefix> <box name>" (none:
// three standard boxes; the first is the main box), then the inbound's
// files as "==NAME" lines followed by their content (support.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gateway/config/config.h"
#include "gateway/errors/errors.h"
#include "gateway/fileops/fileops.h"
#include "gateway/helpers/helpers.h"
#include "gateway/log/log.h"
#include "gateway/transfer/transfer.h"
#include "support.h"

namespace {

struct Box {
  FidoAddress Address;
  std::string Prefix, Name;
};

std::vector<Box> ReadBoxes(std::string_view head) {
  std::vector<Box> boxes;
  size_t at = 0;
  while (at < head.size() && boxes.size() < MaxBoxes) {
    size_t nl = head.find('\n', at);
    std::string line(head.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    at = nl == std::string_view::npos ? head.size() : nl + 1;
    size_t b1 = line.find(' ');
    size_t b2 = b1 == std::string::npos ? b1 : line.find(' ', b1 + 1);
    if (b2 == std::string::npos) continue;
    Box box;
    std::string addr = line.substr(0, b1);
    if (!ParseAddress(StrRef(addr.data(), static_cast<uint16_t>(addr.size())), box.Address)) continue;
    box.Prefix = line.substr(b1 + 1, std::min<size_t>(b2 - b1 - 1, 8));
    for (char c : line.substr(b2 + 1))
      if (box.Name.size() < 8 && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) box.Name += c;
    bool taken = box.Name.empty();
    for (const Box& other : boxes) taken = taken || other.Name == box.Name;
    if (!taken) boxes.push_back(box);
  }
  if (boxes.empty()) {
    boxes = {{{2, 2437, 305, 0}, "0985011E", "24370305"},
             {{2, 2400, 10, 0}, "0000F001", "24000010"},
             {{2, 2400, -1, 0}, "1111AAAA", "NETZBIG"}};
  }
  return boxes;
}

// A name the DOS view shows as it stands on the host.
bool PlainDosName(const std::string& n) {
  size_t dot = n.find('.');
  if (dot == std::string::npos || dot == 0 || dot > 8 || n.size() - dot - 1 < 1 || n.size() - dot - 1 > 3)
    return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (i != dot && !((n[i] >= 'A' && n[i] <= 'Z') || (n[i] >= '0' && n[i] <= '9') || n[i] == '_'))
      return false;
  return true;
}

uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}

bool Matches(int32_t field, uint16_t value) { return field >= 0 && field <= 65535 && field == value; }

// Where a plainly named file belongs: a spool directory, or "" (stays).
std::string ExpectedPlace(const std::string& name, const std::string& bytes, const std::vector<Box>& boxes) {
  StrRef n(name.c_str());
  if (IsInboundBundle(n)) {
    size_t box = 0;
    for (size_t i = 0; i < boxes.size(); ++i)
      if (StartsWithKey(n, StrRef(boxes[i].Prefix.c_str()))) box = i;
    return boxes[box].Name + ".SPL";
  }
  if (IsPacketName(n)) {
    if (bytes.size() >= PacketHeaderSize) {
      for (const Box& b : boxes)
        if (Matches(b.Address.Zone, Word(bytes, 36)) && Matches(b.Address.Net, Word(bytes, 22)) &&
            Matches(b.Address.Node, Word(bytes, 2)))
          return b.Name + ".SPL";
    }
    return boxes[0].Name + ".SPL";
  }
  return "";
}

std::multimap<std::string, std::string> Contents(const std::vector<std::string>& dirs) {
  std::multimap<std::string, std::string> where;  // content -> directory
  for (const std::string& d : dirs)
    for (const std::string& name : fz::HostNames(d)) {
      std::string bytes;
      FUZZ_CHECK(fz::ReadHostFile(d + "/" + name, bytes), name);
      where.emplace(bytes, d);
    }
  return where;
}

// Files named like a copy's temporary, as "directory/name".
std::set<std::string> Temporaries(const std::vector<std::string>& dirs) {
  std::set<std::string> found;
  for (const std::string& d : dirs)
    for (const std::string& name : fz::HostNames(d))
      if (IsTemporaryName(StrRef(name.c_str()))) found.insert(d + "/" + name);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<fz::NamedPart> files;
  const std::vector<Box> boxes = ReadBoxes(
      fz::SplitFiles(std::string_view(reinterpret_cast<const char*>(data), size), files, 24));
  fz::ClearScratchDir();
  mkdir("IN", 0755);
  std::vector<std::string> dirs = {"IN"};
  ClearConfiguration();
  InitFileOps();
  BoxTable.Count = static_cast<uint8_t>(boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    BoxEntry& e = BoxTable.Entry[i + 1];
    e.Address = boxes[i].Address;
    e.BundlePrefix = boxes[i].Prefix.c_str();
    e.BoxName = boxes[i].Name.c_str();
    mkdir((boxes[i].Name + ".SPL").c_str(), 0755);
    dirs.push_back(boxes[i].Name + ".SPL");
  }
  MainBoxIndex = 1;
  InboundCount = 1;
  GatewaySettings.Inbound[1] = "IN\\";
  for (const fz::NamedPart& f : files) fz::WriteHostFile("IN/" + f.Name, f.Bytes);

  std::map<std::string, std::string> inbound;  // host name -> content
  for (const std::string& name : fz::HostNames("IN"))
    FUZZ_CHECK(fz::ReadHostFile("IN/" + name, inbound[name]), name);
  const auto before = Contents(dirs);
  const std::set<std::string> temporariesBefore = Temporaries(dirs);
  FUZZ_CHECK(TextCreate(NetcallLog, "NETCALL.LOG") == 0, "log");
  const bool completed = fz::RunTrapped([] { SortInbound(); });
  if (TextIsOpen(NetcallLog)) TextClose(NetcallLog);
  const auto after = Contents(dirs);

  // Each content as often as before, no temporary of the run left beside it.
  std::vector<std::string> a, b;
  for (const auto& [bytes, dir] : before) a.push_back(bytes);
  for (const auto& [bytes, dir] : after) b.push_back(bytes);
  FUZZ_CHECK(a == b, "the files changed in number or content");
  FUZZ_CHECK(Temporaries(dirs) == temporariesBefore, "a temporary was left");

  // The sorting ends the run only when a move fails, which nothing here
  // provokes.
  FUZZ_CHECK(completed, "the sorting ended the run with error " + std::to_string(ErrorNumber) +
                            ", exit code " + std::to_string(ExitCode()));

  // Plainly named files of a content no other file has: in their place.
  for (const auto& [name, bytes] : inbound) {
    if (!PlainDosName(name) || before.count(bytes) != 1) continue;
    const std::string expected = ExpectedPlace(name, bytes, boxes);
    const std::string& found = after.find(bytes)->second;
    FUZZ_CHECK(found == (expected.empty() ? "IN" : expected), name + " in " + found);
  }
  return 0;
}
