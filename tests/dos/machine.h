// The DOS machine of the tests: DOSBox run headless on a batch file in a
// folder mounted as drive C:, the programs put there, and the screen a
// program left behind as text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dt {

// A DOS screen dump (80x25 cells of character and attribute) as rows of
// UTF-8 text, drawn as the native program draws its final screen.
std::vector<std::string> ScreenRows(const std::string& cells);

// The DOS machine's parts: KOPPEL.EXE (empty when it is not built) and the
// test tool.
std::filesystem::path KoppelExe();
std::filesystem::path DosTool();

// Runs a batch file of dir under DOSBox (as an unprivileged user when the
// tests run as root, dir then handed to that user). 77: no DOSBox;
// otherwise the status of tools/dosbox-run.sh.
int RunDosBox(const std::filesystem::path& dir, const std::string& batch, int seconds);
// True when the tests must run here (CI=true): a missing DOSBox fails.
bool Required();

}  // namespace dt
