// spoolsplit: splits a mailbox (or a file of saved articles) into one e-mail file per message.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <thread>

#include "converters/mailbox_common.h"
#include "converters/mailbox_splitter.h"
#include "mailkit/query/index_batch.h"
#include "platform/app/application.h"
#include "platform/app/standard_descriptors.h"
#include "platform/support/status.h"

namespace {

const char kSignature[] = "application/x-vnd.quillfen.spoolsplit";
// The code of a run given only "-s".
constexpr status_t kMissingInputStatus = -20;

void PrintUsage(const char* programName) {
    printf("%s is a utility for converting Pine e-mail\n", programName);
    printf("files (mbox files) to BeOS e-mail files with attributes.  It\n");
    printf("could well work with other Unix style mailbox files, and\n");
    printf("saved Usenet article files.  Each message in the input\n");
    printf("mailbox is converted into a separate file.  You can\n");
    printf("optionally specify a directory (will be created if needed) to\n");
    printf("put all the output files in, otherwise it scatters them into\n");
    printf("the current directory.  The -s option makes it leave in the\n");
    printf("separator text line at the top of each message, the default\n");
    printf("is to lose it.\n\n");
    printf("Usage:\n\n");
    printf("spoolsplit [-s] InputFile [OutputDirectory]\n\n");
    printf("quillmail spoolsplit 1.0.0: mailbox to e-mail files converter.\n");
    printf("Messages become files with CR LF line ends and MAIL: attributes.\n");
    printf("See spoolsplit(1) for the attributes, file names and exit statuses.\n");
}

// Past this many writing threads, ext4's own locks (inode allocation, the journal) make a run
// slower, not faster (docs/benchmarks.md).
constexpr int kMaxDefaultThreads = 8;

// How many threads write files: SPOOLSPLIT_THREADS when it is a number from 1 to 256, else one
// more than the processors that this process may run on (a writer waits on the file system now
// and then, and the reading thread is mostly idle), up to kMaxDefaultThreads; one processor
// gets one thread.
int WritingThreads() {
    if (const char* setting = getenv("SPOOLSPLIT_THREADS")) {
        char* end = nullptr;
        long threads = strtol(setting, &end, 10);
        if (end != setting && *end == '\0' && threads >= 1 && threads <= 256)
            return static_cast<int>(threads);
    }
    cpu_set_t cpus;
    int available = sched_getaffinity(0, sizeof(cpus), &cpus) == 0
                        ? CPU_COUNT(&cpus)
                        : static_cast<int>(std::thread::hardware_concurrency());
    return available <= 1 ? 1 : std::min(available + 1, kMaxDefaultThreads);
}

// The run from the argument check on.
status_t Run(int argc, char** argv) {
    int index = 1;
    bool keepSeparators = false;
    if (strcmp(argv[1], "-s") == 0) {
        keepSeparators = true;
        index = 2;
    }
    if (index >= argc) {
        DisplayErrorMessage("Missing the input file (mbox file) name argument.", 0, nullptr);
        return kMissingInputStatus;
    }

    MailboxSplitter splitter(WritingThreads());
    status_t status = splitter.OpenInput(argv[index++]);
    if (status == B_OK)
        status = splitter.OpenOutput(index < argc ? argv[index] : nullptr);
    if (status == B_OK)
        status = splitter.Split(keepSeparators);
    IndexBatch().FolderChanged(index < argc ? argv[index] : "."); // for the mail index
    return status;
}

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    BApplication application(kSignature);
    SetDiagnosticStream(stdout);

    if (argc <= 1) {
        PrintUsage(argc > 0 && argv[0] != nullptr ? argv[0] : "spoolsplit");
        return exit_status(kUsageShownStatus);
    }
    return exit_status(Run(argc, argv));
}
