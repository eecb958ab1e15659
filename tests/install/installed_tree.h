// Using an installed tree as a person would, wherever it stands.
#pragma once

#include <string>
#include <vector>

namespace quilltest {

// Runs the programs installed under `prefix` (which need not be where they were installed)
// inside the folder `sandbox`, which holds the home folder, the XDG folders, the
// configuration folder, TMPDIR and the working folder of every run: the example inbound chain
// through Header Reader, Rule Sieve and Arrival Herald (`run` and `deliver`), an outbound
// chain through Outbox (`queue` and `send`), `mailprefs show`, `spoolsplit`, `spooljoin`,
// `mailattr`, and `man -l` on every installed page. Each must work; nothing may be written
// outside `sandbox`, nothing read from the build or source tree, and every add-on must come
// from the installed tree. Each finding is a test failure.
void ExpectInstalledTreeWorks(const std::string& prefix, const std::string& sandbox);

// The loadable files that an installed tree holds, relative to its prefix, sorted: the five
// programs, our two libraries and the four add-on modules.
std::vector<std::string> InstalledElfFiles();

// Each of `paths` (each under the folder `root`) relative to `root`, sorted.
std::vector<std::string> RelativePaths(const std::string& root,
                                       const std::vector<std::string>& paths);

// bash's completion of the command line `words` (the last one being completed) with the
// completion file that the tree under `prefix` installed for the program words[0], run with
// `env` in the folder `workDir`; the candidates sorted, one per line.
std::string InstalledCompletion(const std::string& prefix, const std::vector<std::string>& words,
                                const std::vector<std::string>& env, const std::string& workDir);

} // namespace quilltest
