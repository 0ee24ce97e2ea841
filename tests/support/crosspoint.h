// CrossPoint's side of a series of netcalls on one tree, for the tests of
// runs that are cut short: what it lists, what it does with each exit code,
// and the one check of what the tree holds afterwards. Every file of a
// netcall has bytes of its own, so that a copy is told by its bytes
// wherever it lies and under whatever name.
//
// After 0 or 1 CrossPoint deletes the packets and bundles it listed and
// lists nothing more; after any other code, or a run that no code came
// from, it lists all of it again. After 0, 1 and 2 it takes up what lies
// in InPath and MailPath (here: moves it to TAKEN/FILES and TAKEN/SPOOL
// of the tree's root).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/netcall.h"

namespace kt {

class CrossPoint {
 public:
  enum class Kind { Copy, Request, Attach };
  struct Outgoing {
    Kind What;
    std::string Rel;    // where CrossPoint keeps it
    std::string Entry;  // its Send= value
    std::string Bytes;
    bool Listed = true;
    int Kept = 0;  // hand-overs that the exit code said were kept
  };
  struct Incoming {
    std::string Rel;  // where McMail put it
    std::string Bytes;
    std::vector<std::string> Places;  // the directories it may end in
  };

  explicit CrossPoint(Tree& tree);

  Setup& Config() { return setup_; }
  // A packet or bundle (copied into the outbound), a request, a file sent
  // from where it lies (entered by its DOS path). rel: under the tree.
  void Send(Kind what, const std::string& rel, const std::string& bytes);
  // A file in McMail's inbound and the directories it may end in.
  void Receive(const std::string& rel, const std::string& bytes, std::vector<std::string> places);
  // A file that lies in McMail's directories before the netcall (a flow
  // file, a request, a packet not sent yet) and must stay as it is; a flow
  // file or request only gains lines after it. Removed: it went meanwhile.
  void Waiting(const std::string& rel, const std::string& bytes);
  void Removed(const std::string& rel);
  // An entry a hostile or careless host put into the tree (a link, a pipe,
  // a socket, a file too big for DOS): it must stay exactly as it is now,
  // and it is never read; CrossPoint takes nothing of it up. Mended: the
  // user removed it.
  void Hostile(const std::string& rel);
  void Mended(const std::string& rel);
  // The called address's flow file (by default 2:2437/305's, 09850131.FLO).
  void FlowFile(const std::string& rel) { flowRel_ = rel; }
  // FlowPaths=Host: the flow file names the copies and file attaches by
  // their host paths, the request has no line and lies in the outbound
  // under the flow file's name.
  void HostFlowPaths();
  // A flow file of a lower kind that the flow file takes over, by its name,
  // with the first hand-over kept; taken back, it is again as it was.
  void WaitingLowerKind(const std::string& rel, const std::string& bytes);
  // Lays out the setup and the files.
  void LayOut();
  // Writes the command file with what CrossPoint lists now.
  void WriteCommand();
  // The lists of the next run are taken: the runs that follow each report
  // to Act (two at once report both).
  void BeginRound();
  // What CrossPoint does after a run ended this way.
  void Act(const RunResult& r);
  // What CrossPoint does after a power cut, before its next netcall: it
  // clears MailPath of packets and bundles (it cannot know which it had
  // read). The codes that reached it were acted on already.
  void AfterPowerCut();
  // One netcall: the command file written, the run, CrossPoint's acts.
  RunResult Netcall(const RunOptions& options = {});
  // Netcalls without faults until one ends with 0; the codes they ended
  // with (the last one 0, unless limit ran out).
  std::vector<int> Settle(int limit = 4, const RunOptions& options = {});

  // What is wrong with the tree, one text each: every kept hand-over
  // once in the outbound and its flow file, every received file once in
  // one of its places (unless placed is false: then only once, in any
  // place), whole; nothing else, no temporary, no journal, no busy flag.
  std::vector<std::string> Check(bool placed = true) const;
  // What is wrong with the flow file: a line cut or of no known form, an
  // entry not once for each kept hand-over.
  std::vector<std::string> CheckFlowFile() const;

  const Tree& Files() const { return tree_; }
  const std::vector<Outgoing>& Sends() const { return sends_; }
  const std::string& FlowRel() const { return flowRel_; }

 private:
  bool IsRequestCopy(const std::string& rel) const;
  // Where the request lies in the outbound, and its flow-file line ("" for none).
  std::string RequestRel(const Outgoing& s) const;
  std::string FlowLineOf(const Outgoing& s) const;
  bool hostPaths_ = false;

  Tree& tree_;
  Setup setup_;
  std::vector<Outgoing> sends_;
  std::vector<Incoming> inbound_;
  std::map<std::string, std::string> waiting_;  // by upper-case rel
  std::string flowRel_ = "MCM/OUT/09850131.FLO";
  std::string lowerRel_, lowerBytes_;
  struct Entry {
    unsigned Mode = 0;
    long long Size = 0, Seconds = 0, Nanoseconds = 0;
    std::string LinkTo;
    bool operator==(const Entry&) const = default;
  };
  bool IsHostile(const std::string& rel) const { return hostile_.count(UpperRel(rel)) != 0; }
  static std::string UpperRel(const std::string& rel);
  Entry EntryAt(const std::string& rel) const;
  std::map<std::string, std::pair<std::string, Entry>> hostile_;  // by upper-case rel: rel, entry
  std::vector<bool> round_;  // which sends the running round lists
  int taken_ = 0;
};

// "crash@12" and the like, with a trace file of the file-changing calls.
struct FaultPlan {
  std::string Plan;
  std::string TraceFile;
  void AddTo(RunOptions& options) const;
  // The trace's lines (the Nth line is the Nth file-changing call).
  std::vector<std::string> Trace() const;
};

// A file outside every tree, for a trace; removed by the destructor.
struct ScratchFile {
  std::string Path;
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
};

// Bytes no other file of a test has: a label, then a pattern of the seed.
std::string UniqueBytes(const std::string& label, size_t size);

}  // namespace kt
