// The configuration readers on a scratch tree laid out from the input: box
// files, XPOINT2.CFG, the command file FIDO.CFG and KOPPEL.INI, read in the
// order of a run. A reader that refuses the configuration ends the run
// (caught, see support.h); one that accepts it must leave a configuration
// the phases can rely on.
//
// Input: files as "==NAME" lines followed by their content (support.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/config/config.h"
#include "gateway/fileops/fileops.h"
#include "support.h"

namespace {

template <int N>
void CheckText(const Text<N>& t, const char* what) {
  FUZZ_CHECK(t.Length() <= N && t.CStr()[t.Length()] == 0, what);
}

void CheckBoxes() {
  FUZZ_CHECK(BoxTable.Count >= 1 && BoxTable.Count <= MaxBoxes, "box count");
  FUZZ_CHECK(MainBoxIndex >= 1 && MainBoxIndex <= BoxTable.Count, "main box");
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) {
    const BoxEntry& e = BoxTable.Entry[i];
    CheckText(e.BoxName, "box name");
    CheckText(e.BundlePrefix, "bundle prefix");
    FUZZ_CHECK(!e.BoxName.Empty() && e.BoxName.Length() <= 8, e.BoxName.CStr());
    FUZZ_CHECK(SpoolDirectory(i).Length() == e.BoxName.Length() + 4, e.BoxName.CStr());
  }
}

void CheckCommand() {
  FUZZ_CHECK(SendList.Count <= MaxSendEntries, "send list");
  for (uint8_t i = 1; i <= SendList.Count; ++i) CheckText(SendList.Entry[i], "send entry");
  CheckText(GatewaySettings.InPath, "InPath");
  CheckText(GatewaySettings.MailPath, "MailPath");
  CheckText(LogFileName, "LogNew");
}

void CheckSettings() {
  FUZZ_CHECK(InboundCount >= 1 && InboundCount <= MaxInbound, "inbound count");
  // A root would become CrossPoint's own directory once its "\" goes.
  const PathText& out = GatewaySettings.Outbound;
  FUZZ_CHECK(!out.Empty() && !(out.Length() == 2 && out[1] == ':') && out != "/", out.CStr());
  for (uint8_t i = 1; i <= InboundCount; ++i) {
    CheckText(GatewaySettings.Inbound[i], "inbound");
    // A directory of 79 characters has no room for the backslash: it is
    // marked cut, never searched.
    const PathText& in = GatewaySettings.Inbound[i];
    FUZZ_CHECK(in.Last() == '\\' || in.Length() == PathText::Capacity, in.CStr());
    FUZZ_CHECK(in.Last() == '\\' || GatewaySettings.InboundCut[i], in.CStr());
  }
  const char flavour = GatewaySettings.FlowFlavour[0];
  FUZZ_CHECK(GatewaySettings.FlowFlavour.Length() == 3 &&
                 (flavour == 'C' || flavour == 'I' || flavour == 'F'),
             GatewaySettings.FlowFlavour.CStr());
  for (uint8_t i = 1; i <= MaxSemaphores; ++i) CheckText(GatewaySettings.SemaphoreNames[i], "flag");
  // Every box has its bundle prefix from an address line.
  for (uint8_t i = 1; i <= BoxTable.Count; ++i) CheckText(BoxTable.Entry[i].BundlePrefix, "prefix");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fz::EnterScratchDir(argc, argv);
  static std::string program = "koppel", arg = "FIDO.CFG";
  static char* commandLine[] = {program.data(), arg.data(), nullptr};
  HostFs::SetCommandLine(2, commandLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::vector<fz::NamedPart> files;
  fz::SplitFiles(std::string_view(reinterpret_cast<const char*>(data), size), files, 32);
  fz::ClearScratchDir();
  for (const fz::NamedPart& f : files) fz::WriteHostFile(f.Name, f.Bytes);

  ClearConfiguration();
  InitFileOps();
  fz::RunTrapped([] {
    ReadBoxFiles();
    ReadMainBox();
    CheckBoxes();
    ReadCommandFile();
    CheckCommand();
    ReadGatewaySettings();
    CheckSettings();
  });
  return 0;
}
