// The POSIX backend's directory cache (dir_cache.cpp): the DOS names of a
// host directory's entries, short aliases included, kept true while the
// layer and others change the directory. Not for the programs' code.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace DosView {

struct Entry {
  std::string Host;  // the host's name
  std::string Dos;   // the name as DOS shows it (8.3, upper case)
};

// The entries of a host directory, sorted by their DOS names; false when
// the path is not a readable directory.
bool ListDirectory(const std::string& hostDir, std::vector<Entry>& out);
// Looks up a DOS component (trailing dots already removed) in a host
// directory: exact host name first, then DOS names and aliases, then host
// names ignoring case. dirMissing tells a missing directory from a missing
// entry.
bool LookUp(const std::string& hostDir, std::string_view dos, Entry& found, bool& dirMissing);
// LookUp of a directory on the way: the host name found, or null; valid
// until the cache next changes.
const std::string* LookUpHost(const std::string& hostDir, std::string_view dos);
bool DirectoryExists(const std::string& hostDir);
// The current directory as host components, null when it is gone. Asked
// of the host again only after a change on its way, or once per DOS call
// where its way cannot be watched.
const std::vector<std::string>* CurrentDirectory();
// The DOS name of a host entry known by its exact host name.
bool DosNameOf(const std::string& hostDir, const std::string& hostName, std::string& dos);
// The layer's own changes, kept in the cache at once.
void NoteCreated(const std::string& hostDir, const std::string& hostName);
void NoteRemoved(const std::string& hostDir, const std::string& hostName);
// A DOS service starts (every service, first thing): what others changed
// is looked for once per call, at its first lookup.
void NoteServiceCall();
uint64_t ServiceCall();

}  // namespace DosView
