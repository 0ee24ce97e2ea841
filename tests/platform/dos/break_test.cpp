// Breaks and critical errors in KOPPEL.EXE under DOSBox. DOSBox's own DOS
// raises neither interrupt 23h nor 24h: it has no Ctrl-C check, and a call
// on a missing or read-only drive fails there with an ordinary error code.
// So BRKPROBE.EXE, built from KOPPEL.EXE's start code, DOS backend and
// runtime, raises them as DOS would and reports what the handlers and the
// backend made of them; its lines are described in tests/platform/dos/probe/brkprobe.cc.
// The probe also tries the file services a crash-safe hand-over rests on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "machine.h"

namespace {

class Machine : public dt::Machine {
 public:
  Machine() {
    Install(dt::DosTool());
    Install(dt::BreakProbe());
  }
};

// The batch lines of one probe run: its output in C:\OUT\<name>.TXT, its
// errorlevel in <name>.RC.
std::vector<std::string> Probe(const std::string& args, const std::string& name) {
  std::vector<std::string> lines = {"C:\\BIN\\BRKPROBE " + args + " > C:\\OUT\\" + name + ".TXT"};
  for (const std::string& l : dt::ErrorlevelTo("C:\\OUT\\" + name + ".RC")) lines.push_back(l);
  return lines;
}

std::vector<std::string> Join(const std::vector<std::vector<std::string>>& parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> Vectors(const std::string& name) {
  return {"C:\\BIN\\DOSTOOL VECS > C:\\OUT\\" + name + ".TXT"};
}

// Types keys (DOSTOOL KEYS words: scan code and character) for the next
// program; the keys it leaves are counted by Left(name).
std::vector<std::string> Type(const std::string& keys) { return {"C:\\BIN\\DOSTOOL KEYS " + keys + " > NUL"}; }
std::vector<std::string> Left(const std::string& name) { return {"C:\\BIN\\DOSTOOL DUMP C:\\OUT\\" + name}; }

// "KEYS n" of a DOSTOOL DUMP state file: the keys still waiting.
std::string KeysLeft(const std::string& state) {
  size_t at = state.find("KEYS ");
  return at == std::string::npos ? "" : state.substr(at + 5, state.find('\r', at) - at - 5);
}

}  // namespace

// Both handlers are in place once the start code ran, and DOS puts the
// vectors back from the prefix at each way a run ends: a plain end, an end
// by a break with a code of the program's own, and DOS's default for a
// break (code 0).
TEST(DosBreakTest, StartCodeTakesBothVectorsAndEveryEndGivesThemBack) {
  Machine m;
  RUN_MACHINE(m, Join({Vectors("V0"), Probe("NONE VECS", "P1"), Vectors("V1"), Probe("PROC INT23", "P2"),
                       Vectors("V2"), Probe("NONE INT23", "P3"), Vectors("V3"), Probe("NONE NOSUCH", "P4"),
                       Vectors("V4")}));
  EXPECT_EQ(m.Read("P1.TXT"), "VECS 23 OURS 24 OURS\r\nEXIT 0 BREAK 0\r\n");
  const std::string before = m.Read("V0.TXT");
  ASSERT_NE(before.find("VECS 22 "), std::string::npos) << before;
  for (const char* after : {"V1.TXT", "V2.TXT", "V3.TXT", "V4.TXT"}) EXPECT_EQ(m.Read(after), before) << after;
  EXPECT_EQ(m.Read("P2.RC"), "9\r\n");
  EXPECT_EQ(m.Read("P3.RC"), "0\r\n");
  EXPECT_EQ(m.Read("P4.RC"), "2\r\n");
}

// Interrupt 23h only records the break and leaves every register as DOS
// needs it to carry on with its call; the break reaches the runtime at the
// start of the next service call, never earlier.
TEST(DosBreakTest, BreakFromDosReachesTheRuntimeAtTheNextServiceCall) {
  Machine m;
  RUN_MACHINE(m, Join({Probe("PROC INT23", "PROC"), Probe("NONE INT23", "NONE"), Probe("KEEP INT23", "KEEP"),
                       Probe("NEST INT23", "NEST")}));
  // The break procedure ends the run with its own code.
  EXPECT_EQ(m.Read("PROC.TXT"), "INT23 KEPT\r\nSERVICE\r\nBREAK 1\r\nEXIT 9 BREAK 1\r\n");
  EXPECT_EQ(m.Read("PROC.RC"), "9\r\n");
  // Without one the run ends as DOS's own handling ends it, with code 0,
  // but through the exit chain.
  EXPECT_EQ(m.Read("NONE.TXT"), "INT23 KEPT\r\nSERVICE\r\nEXIT 0 BREAK 1\r\n");
  EXPECT_EQ(m.Read("NONE.RC"), "0\r\n");
  // A procedure that lets the run go on sees the break once.
  EXPECT_EQ(m.Read("KEEP.TXT"), "INT23 KEPT\r\nSERVICE\r\nBREAK 1\r\nAFTER\r\nSERVICE\r\nAFTER\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("KEEP.RC"), "0\r\n");
  // A break while the procedure deals with one (it calls services) waits
  // for the first service after it.
  EXPECT_EQ(m.Read("NEST.TXT"),
            "INT23 KEPT\r\nSERVICE\r\nBREAK 1\r\nBREAK 1 DONE\r\nAFTER\r\nSERVICE\r\nBREAK 2\r\nAFTER\r\n"
            "EXIT 0 BREAK 0\r\n");
}

// Interrupt 24h answers "fail" (AL = 3), so that DOS returns an error to the
// program instead of asking "Abort, Retry, Fail"; the rest stays as it was.
TEST(DosBreakTest, CriticalErrorIsAnsweredWithFail) {
  Machine m;
  RUN_MACHINE(m, Join({Probe("NONE INT24", "NONE"), Probe("PROC INT24", "PROC")}));
  EXPECT_EQ(m.Read("NONE.TXT"), "INT24 AL=03\r\nINT24 KEPT\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("PROC.TXT"), "INT24 AL=03\r\nINT24 KEPT\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("PROC.RC"), "0\r\n");
}

// Ctrl-C (2E03, or character 3 by any other key such as Alt and 3 on the
// keypad) and Ctrl-Break (0000) read by ReadKeyCode or seen by KeyWaiting
// are breaks while a break procedure is set: taken out of the buffer and
// handed over in place of the key, and the keys after them stay.
TEST(DosBreakTest, BreakKeysAreBreaksWhileABreakProcedureIsSet) {
  Machine m;
  RUN_MACHINE(m, Join({Type("1E61 2E03 3062"), Probe("PROC KEYS 3", "CTRLC"), Left("CTRLC"),
                       Type("1E61 0000 3062"), Probe("PROC KEYS 3", "BREAK"), Left("BREAK"),
                       Type("0003 3062"), Probe("PROC KEYS 2", "ALT3"), Left("ALT3"),
                       Type("2E03 3062"), Probe("PROC WAIT 1", "WAIT"), Left("WAIT"),
                       Type("1E61 2E03 3062 2E63"), Probe("KEEP KEYS 3", "KEEP"), Left("KEEP"),
                       Type("0000 3062"), Probe("KEEP WAIT 1", "KEEPWAIT"), Left("KEEPWAIT")}));
  EXPECT_EQ(m.Read("CTRLC.TXT"), "KEY 61\r\nBREAK 1\r\nEXIT 9 BREAK 1\r\n");
  EXPECT_EQ(m.Read("CTRLC.RC"), "9\r\n");
  EXPECT_EQ(KeysLeft(m.Read("CTRLC.STA")), "1");
  EXPECT_EQ(m.Read("BREAK.TXT"), "KEY 61\r\nBREAK 1\r\nEXIT 9 BREAK 1\r\n");
  EXPECT_EQ(m.Read("BREAK.RC"), "9\r\n");
  EXPECT_EQ(KeysLeft(m.Read("BREAK.STA")), "1");
  EXPECT_EQ(m.Read("ALT3.TXT"), "BREAK 1\r\nEXIT 9 BREAK 1\r\n");
  EXPECT_EQ(KeysLeft(m.Read("ALT3.STA")), "1");
  EXPECT_EQ(m.Read("WAIT.TXT"), "BREAK 1\r\nEXIT 9 BREAK 1\r\n");
  EXPECT_EQ(m.Read("WAIT.RC"), "9\r\n");
  EXPECT_EQ(KeysLeft(m.Read("WAIT.STA")), "1");
  // A procedure that lets the run go on: the read goes on with the next
  // key, and the break key is gone.
  EXPECT_EQ(m.Read("KEEP.TXT"), "KEY 61\r\nBREAK 1\r\nKEY 62\r\nKEY 63\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(KeysLeft(m.Read("KEEP.STA")), "0");
  EXPECT_EQ(m.Read("KEEPWAIT.TXT"), "BREAK 1\r\nKEY 62\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(KeysLeft(m.Read("KEEPWAIT.STA")), "0");
}

// Without a break procedure the program reads them as keys, as it always
// did (DOS never sees keys read through the BIOS): Ctrl-C as 3, Ctrl-Break
// as an extended key 0, 0.
TEST(DosBreakTest, BreakKeysAreKeysWithoutABreakProcedure) {
  Machine m;
  RUN_MACHINE(m, Join({Type("1E61 2E03 0000 0003 3062"), Probe("NONE KEYS 6", "KEYS"), Left("KEYS"),
                       Type("2E03"), Probe("NONE WAIT 1", "WAIT"), Left("WAIT")}));
  EXPECT_EQ(m.Read("KEYS.TXT"), "KEY 61\r\nKEY 03\r\nKEY 00\r\nKEY 00\r\nKEY 03\r\nKEY 62\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("KEYS.RC"), "0\r\n");
  EXPECT_EQ(KeysLeft(m.Read("KEYS.STA")), "0");
  EXPECT_EQ(m.Read("WAIT.TXT"), "KEY 03\r\nEXIT 0 BREAK 0\r\n");
}

// The pause's wait gives the time slice away (interrupt 2Fh, AX=1680h, or
// the DOS idle call) and comes back, with a key waiting or without.
TEST(DosBreakTest, TheWaitOfThePauseGivesTimeAwayAndComesBack) {
  Machine m;
  RUN_MACHINE(m, Join({Probe("NONE IDLE 50", "NOKEY"), Type("1E61"), Probe("NONE IDLE 3", "KEY"),
                       Left("KEY")}));
  EXPECT_EQ(m.Read("NOKEY.TXT"), "IDLE 0\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("KEY.TXT"), "IDLE 3\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(KeysLeft(m.Read("KEY.STA")), "1");
}

// KOPPEL.EXE in the 30-second pause after a fatal error: a Ctrl-C or a
// Ctrl-Break typed there ends the run, and the errorlevel CrossPoint reads
// still says that it failed.
TEST(DosBreakTest, BreakKeyInTheFatalErrorPauseLeavesAFailingErrorlevel) {
  std::vector<dt::Scenario> s(2);
  for (dt::Scenario& c : s) {
    c.Prepare = [](kt::Tree&, kt::Setup& setup) { setup.Boxes.clear(); };
    c.End = dt::Ending::Fatal;
  }
  s[0].Name = "Ctrl-C";
  s[0].DosKeys = "2E03";
  s[1].Name = "Ctrl-Break";
  s[1].DosKeys = "0000";
  dt::Differential d(s);
  RUN_DIFFERENTIAL(d);
  for (size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(s[i].Name);
    ASSERT_TRUE(d.Dos(i).Ran) << "the DOS run did not end";
    ASSERT_NE(d.Native(i).ExitCode, 0) << "the native run, Enter typed";
    EXPECT_NE(d.Dos(i).ExitCode, 0);
    EXPECT_EQ(d.State(i).KeysStored, "KEYS 1 0");
    EXPECT_EQ(d.State(i).KeysLeft, 0);
  }
}

// The two file services the hand-over rests on, as DOS carries them out:
// a name is taken by a file or a directory alike, and DOS without SHARE
// (DOSBox has none) locks nothing and keeps nobody out.
TEST(DosBackendTest, CreateNewRefusesAnyNameTakenAndLockingWithoutShareSucceeds) {
  Machine m;
  RUN_MACHINE(m, Join({{"md C:\\ADIR", "echo old> C:\\FILE.TXT"}, Probe("NONE CREATE C:\\NEW.TXT", "NEW"),
                       {"if exist C:\\NEW.TXT echo THERE> C:\\OUT\\NEW.EX"}, Probe("NONE CREATE C:\\FILE.TXT", "FILE"),
                       Probe("NONE CREATE C:\\ADIR", "DIR"), Probe("NONE CREATE C:\\NODIR\\X.TXT", "NODIR")}));
  EXPECT_EQ(m.Read("NEW.TXT"), "CREATE 0\r\nLOCK 0\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("NEW.EX"), "THERE\r\n");
  EXPECT_EQ(m.Read("FILE.TXT"), "CREATE 80\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("DIR.TXT"), "CREATE 80\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("NODIR.TXT"), "CREATE 3\r\nEXIT 0 BREAK 0\r\n");
}

// Positions as DOS keeps them, whether or not a seek reaches DOS at once:
// after the open's look at the size, reads and writes where the program
// put the position, and an end changed through one handle seen by another.
TEST(DosBackendTest, SeeksReadsAndWritesGoWhereThePositionWasPut) {
  Machine m;
  std::filesystem::create_directories(m.Host("D"));
  std::ofstream(m.Host("D/TEN.TXT")) << "0123456789";
  RUN_MACHINE(m, Join({Probe("NONE SEEKS C:\\D\\TEN.TXT", "SEEKS")}));
  EXPECT_EQ(m.Read("SEEKS.TXT"),
            "OPEN 0\r\nEND 10\r\nAT 0\r\nREAD 0123\r\nAT 4\r\nAT 2\r\nREAD 234\r\nEND 10\r\n"
            "WRITE 2\r\nAT 12\r\nEND 12\r\nOPEN 0\r\nAT 5\r\nCUT 0\r\nEND 5\r\n"
            "OPEN 0\r\nAT 1\r\nREAD 1234\r\nAT 3\r\nREAD 34\r\nEXIT 0 BREAK 0\r\n");
  std::ifstream in(m.Host("D/TEN.TXT"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "01234");
}

// FAT32 holds files of up to 4 GiB; DOS's signed sizes hold less than 2:
// such a file is a name taken, listed only to a search for any entry (as a
// volume label, as the native DOS view lists it), and it does not open.
TEST(DosBackendTest, AFileOf2GiBOrMoreIsANameTakenAndNoFile) {
  Machine m;
  std::filesystem::create_directories(m.Host("D"));
  std::ofstream(m.Host("D/SMALL.TXT")) << "small";
  std::ofstream(m.Host("D/HUGE.ZIP")).close();
  ASSERT_EQ(truncate(m.Host("D/HUGE.ZIP").c_str(), 1LL << 31), 0);  // sparse
  RUN_MACHINE(m, Join({Probe("NONE FIND C:\\D\\*.* 27", "FILES"), Probe("NONE FIND C:\\D\\*.* 3F", "ANY"),
                       Probe("NONE FIND C:\\D\\HUGE.ZIP 27", "NAMED"), Probe("NONE OPEN C:\\D\\HUGE.ZIP", "OPEN"),
                       Probe("NONE OPEN C:\\D\\SMALL.TXT", "SMALL")}));
  EXPECT_EQ(m.Read("FILES.TXT"), "FOUND SMALL.TXT 20 5\r\nEND 18\r\nEXIT 0 BREAK 0\r\n");
  const std::string any = m.Read("ANY.TXT");
  EXPECT_NE(any.find("FOUND HUGE.ZIP 08 0\r\n"), std::string::npos) << any;
  EXPECT_NE(any.find("FOUND SMALL.TXT 20 5\r\n"), std::string::npos) << any;
  EXPECT_EQ(m.Read("NAMED.TXT"), "END 18\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("OPEN.TXT"), "OPEN 5\r\nEXIT 0 BREAK 0\r\n");
  EXPECT_EQ(m.Read("SMALL.TXT"), "OPEN 0\r\nEXIT 0 BREAK 0\r\n");
}

// A file just found by a search opens without a look at its size, which
// the search gave; what a search lists but DOS cannot hold is still
// refused, and so is such a file that took the name of one found.
TEST(DosBackendTest, AFileJustFoundOpensWithTheSizeTheSearchGave) {
  Machine m;
  std::filesystem::create_directories(m.Host("D"));
  std::ofstream(m.Host("D/SMALL.TXT")) << "small";
  std::ofstream(m.Host("D/HUGE.ZIP")).close();
  ASSERT_EQ(truncate(m.Host("D/HUGE.ZIP").c_str(), 1LL << 31), 0);  // sparse
  RUN_MACHINE(m, Join({Probe("NONE FINDOPEN C:\\D\\*.* 3F", "ANY"), Probe("NONE FINDOPEN c:\\d\\small.txt 27", "FILES")}));
  const std::string any = m.Read("ANY.TXT");
  EXPECT_NE(any.find("OPEN HUGE.ZIP 5\r\n"), std::string::npos) << any;
  EXPECT_NE(any.find("OPEN SMALL.TXT 0\r\nEND 5\r\nREAD small\r\n"), std::string::npos) << any;
  EXPECT_EQ(m.Read("FILES.TXT"), "OPEN SMALL.TXT 0\r\nEND 5\r\nREAD small\r\nEND 18\r\nEXIT 0 BREAK 0\r\n");
}
