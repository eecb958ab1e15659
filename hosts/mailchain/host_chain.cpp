#include "hosts/mailchain/host_chain.h"

#include <cstdio>

#include "platform/app/user_log.h"
#include "platform/interface/alert.h"
#include "platform/storage/attr_warning.h"
#include "platform/support/printable_text.h"

void SendNotices(const RunFlags& flags, bool warnings) {
    set_alerts_on_standard_error(flags.verbose);
    if (warnings && !flags.verbose) {
        if (FILE* log = user_log_stream(LogPriority::kWarning))
            set_attribute_warning_output(log);
    }
}

void PrintHeaders(const std::string& label, const MessageResult& result) {
    std::string text = result.headers.ToString();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    fprintf(stdout, "Headers of %s:\n%s", PrintableText(label).c_str(), text.c_str());
    fflush(stdout);
}
