// Running the host programs (mailchain, mailprefs) end to end inside a temporary root, so that
// nothing of the user's own configuration, data or desktop is touched.
#pragma once

#include <string>
#include <vector>

#include "tests/common/testing.h"

namespace quilltest {

// The environment of such a run: chain files under root/config, data under root/data, HOME at
// `home`, add-ons from `addonDir`, the user's log in root/state/quillmail as a file, times in
// UTC, no desktop tools started.
std::vector<std::string> HostEnv(const std::string& root, const std::string& home,
                                 const std::string& addonDir = QUILL_ADDON_DIR);

// Runs the built `program` with `args`.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The options of a host run in HostEnv(root, home, addonDir), with `input` on standard input.
RunOptions HostRunOptions(const std::string& root, const std::string& home,
                          const std::string& input = "",
                          const std::string& addonDir = QUILL_ADDON_DIR);

// Runs the built mailchain with `args` in HostEnv(root, home, addonDir), `input` on standard
// input.
RunResult Mailchain(const std::vector<std::string>& args, const std::string& root,
                    const std::string& home, const std::string& input = "",
                    const std::string& addonDir = QUILL_ADDON_DIR);

} // namespace quilltest
