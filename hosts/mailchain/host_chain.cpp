#include "hosts/mailchain/host_chain.h"

#include <cstdio>

#include "mailkit/chain/chain_warnings.h"
#include "platform/app/user_log.h"
#include "platform/interface/alert.h"
#include "platform/storage/attr_warning.h"
#include "platform/support/printable_text.h"

namespace {

// Whether warnings go to the user's log rather than standard error (SendNotices).
bool gWarningsToLog = false;

} // namespace

void SendNotices(const RunFlags& flags, bool warnings) {
    set_alerts_on_standard_error(flags.verbose);
    gWarningsToLog = warnings && !flags.verbose;
    if (gWarningsToLog) {
        if (FILE* log = user_log_stream(LogPriority::kWarning))
            set_attribute_warning_output(log);
    }
}

void SayChainWarnings(const ChainConfig& config) {
    for (const std::string& warning : ChainWarnings(config)) {
        if (gWarningsToLog)
            user_log(LogPriority::kWarning, "warning: " + warning);
        else
            print_error("warning: " + warning);
    }
}

std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::unique_ptr<HostStage> host,
                                        std::string* error) {
    auto runner = std::make_unique<ChainRunner>(config);
    if (runner->Init(error) != B_OK)
        return nullptr;
    if (host)
        runner->SetHostStage(std::move(host));
    return runner;
}

void PrintHeaders(const std::string& label, const MessageResult& result) {
    // The fields alone: not the message's frame, nor a pointer that a stage left in it, whose
    // value is an address in this process and nothing to the user.
    BMessage fields(result.headers);
    fields.what = 0;
    char* name = nullptr;
    type_code type = 0;
    for (int32 i = 0; fields.GetInfo(B_POINTER_TYPE, i, &name, &type) == B_OK;)
        fields.RemoveName(name);
    std::string text = fields.ToString();
    const size_t first = text.find('\n');
    const size_t last = text.rfind('}');
    text = first != std::string::npos && last != std::string::npos && last > first
               ? text.substr(first + 1, last - first - 1)
               : "";
    fprintf(stdout, "Headers of %s:\n%s", PrintableText(label).c_str(), text.c_str());
    fflush(stdout);
}
