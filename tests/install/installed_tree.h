// Using an installed tree as a person would, wherever it stands.
#pragma once

#include <string>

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

} // namespace quilltest
