/*
 * Starts built programs under a controlled environment. Mailchain gets its options from
 * HostRunOptions, which takes the variables from HostEnv, and hands them to RunProgram, which puts
 * the program's full path before the arguments and calls Run.
 */
#include "tests/common/host_run.h"

namespace quilltest {

std::vector<std::string> HostEnv(const std::string& root, const std::string& home,
                                 const std::string& addonDir) {
    // Run lays these over the inherited environment: a variable named here replaces the inherited
    // one, and the others stay. That is why the display variables are set to nothing and not just
    // left out, which would let the desktop's own values through.
    return {"QUILLMAIL_CONFIG_DIR=" + root + "/config", "XDG_DATA_HOME=" + root + "/data",
            // The user's log goes to a file of the test's own, never to the system journal.
            "XDG_STATE_HOME=" + root + "/state", "QUILLMAIL_LOG=file", "HOME=" + home,
            "QUILLMAIL_ADDON_PATH=" + addonDir, "TZ=UTC", "QUILLMAIL_QUIET_DESKTOP=1",
            "DISPLAY=", "WAYLAND_DISPLAY="};
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
    std::vector<std::string> argv = {BinPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, options);
}

RunOptions HostRunOptions(const std::string& root, const std::string& home,
                          const std::string& input, const std::string& addonDir) {
    RunOptions options;
    options.stdinText = input;
    options.env = HostEnv(root, home, addonDir);
    return options;
}

RunResult Mailchain(const std::vector<std::string>& args, const std::string& root,
                    const std::string& home, const std::string& input,
                    const std::string& addonDir) {
    return RunProgram("mailchain", args, HostRunOptions(root, home, input, addonDir));
}

} // namespace quilltest
