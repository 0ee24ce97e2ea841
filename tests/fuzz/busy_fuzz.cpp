// The called node's busy flag found in place, of any text and age:
// HoldCalledNode takes a stale one over (a koppel's whose process is gone,
// or one older than BusyAge= hours) and leaves any other exactly as it is,
// with no temporary left either way.
//
// Input: two bytes (little-endian) of the flag's age in minutes, a byte of
// BusyAge= in hours, then the flag's text; "$$" in it stands for this
// process's number.
#include <errno.h>
#include <signal.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "gateway/config/config.h"
#include "gateway/journal/journal.h"
#include "gateway/transfer/transfer.h"
#include "support.h"

namespace {

// The flag names a koppel whose process is gone: "koppel pid N" within its
// first 32 bytes, N a process that does not run (or this one's, which
// holds no flag yet).
bool OwnerGone(std::string text) {
  text = text.substr(0, 32);
  const std::string mark = "koppel pid ";
  if (text.compare(0, mark.size(), mark) != 0) return false;
  uint64_t id = 0;
  size_t i = mark.size();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && id <= 0x7FFFFFFFu; ++i)
    id = id * 10 + static_cast<uint64_t>(text[i] - '0');
  if (i == mark.size() || id == 0 || id > 0x7FFFFFFFu) return false;
  if (id == static_cast<uint64_t>(getpid())) return true;
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fz::EnterScratchDir(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  const int32_t age = data[0] | data[1] << 8;
  const uint8_t busyAge = data[2];
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  for (size_t at = text.find("$$"); at != std::string::npos; at = text.find("$$", at))
    text.replace(at, 2, std::to_string(getpid()));

  fz::ClearScratchDir();
  mkdir("OUT", 0755);
  FUZZ_CHECK(fz::WriteHostFile("OUT/09850131.bsy", text), "flag");
  const time_t now = time(nullptr);
  timeval times[2] = {{now - age * 60 - 30, 0}, {now - age * 60 - 30, 0}};
  utimes("OUT/09850131.bsy", times);
  ClearConfiguration();
  GatewaySettings.BusyWait = 0;
  GatewaySettings.BusyAge = busyAge;

  const char* reason = "not returned";
  const bool returned = fz::RunTrapped([&] { reason = HoldCalledNode("OUT\\09850131.FLO"); });
  FUZZ_CHECK(returned, "the run ended");
  std::string flag;
  FUZZ_CHECK(fz::ReadHostFile("OUT/09850131.bsy", flag), "the flag is gone");
  FUZZ_CHECK(fz::HostNames("OUT").size() == 1, "a temporary is left");

  const std::string ours = "koppel pid " + std::to_string(getpid()) + " run " +
                           std::string(HexDigits(JournalRunId(), 8).CStr()) + "\r\n";
  const bool gone = OwnerGone(text);
  // Within a few minutes of BusyAge= the clock's turn of a minute decides.
  const bool old = age > busyAge * 60 + 2;
  const bool young = age < busyAge * 60 - 2;
  if (gone || old) {
    FUZZ_CHECK(reason == nullptr && flag == ours, text);
  } else if (young) {
    FUZZ_CHECK(reason != nullptr && std::string(reason) == "Node busy" && flag == text, text);
  }
  return 0;
}
