/*
 * Finishes an update once the main program has ended. RunKestrun checks its four arguments and
 * waits on the main program's pidfd. It then writes a clean-up script and deciphers the archive
 * password. Next it unpacks the archive into its own executable's folder with an Unpacker, calling
 * extract and then commit, and commits only when every entry was written. Finally it restarts the
 * main program and runs the script hidden, both through env.start. StartDetached is a launcher
 * that fits env.start, and SplitCommandLine turns the restart command into its argv.
 */
#include "Kestrun.h"

#include "EncryptIt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char **environ;

namespace vq::kestrun {

namespace {

// Waits for the process behind a pidfd; false only on a time-out. A failed wait (a closed or
// invalid descriptor) goes on, as the program is then taken to have ended.
bool WaitForProcess(int pidfd, int timeoutMs)
{
    // POLLIN on a pidfd becomes ready when the process exits; a negative time-out waits without
    // limit.
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        // poll returns 0 only on time-out, so both readiness and any error other than EINTR give
        // true.
        return rc != 0;
    }
}

// Wraps text in single quotes for sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen): it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// "/opt/app/k" gives "/opt/app", "/k" gives "/", and a name without a slash gives ".".
std::string FolderOf(const std::string &path)
{
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

} // namespace

// Quotes only toggle the mode and join text: a"b c"d gives the single argument "ab cd". A quote
// also marks an argument as present, so "" yields an empty argument, while runs of blanks yield
// none.
std::vector<std::string> SplitCommandLine(const std::string &line)
{
    std::vector<std::string> out;
    std::string current;
    bool inQuotes = false;
    bool haveArgument = false;
    for (const char c : line) {
        if (c == '"') {
            inQuotes = !inQuotes;
            haveArgument = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (haveArgument)
                out.push_back(current);
            current.clear();
            haveArgument = false;
        } else {
            current += c;
            haveArgument = true;
        }
    }
    if (haveArgument)
        out.push_back(current);
    return out;
}

void StartDetached(const std::vector<std::string> &argv, bool hidden)
{
    if (argv.empty())
        return;
    std::vector<char *> cargs;
    for (const std::string &a : argv)
        cargs.push_back(const_cast<char *>(a.c_str()));
    cargs.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // POSIX_SPAWN_SETSID puts the child in a session of its own. The pid is not kept and the child
    // is never waited for.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (hidden) {
        // Descriptors 0 to 2 are opened on /dev/null in the child: standard input read-only, the
        // two output streams write-only.
        for (int fd = 0; fd <= 2; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

int RunKestrun(const std::vector<std::string> &args, const KestrunEnvironment &env)
{
    if (args.size() < 4) {
        env.showMessage(kMsgWrongCommand);
        return 1;
    }
    const std::string &archive = args[0];
    const std::string &password = args[1];
    const std::string &restart = args[2];

    errno = 0;
    char *end = nullptr;
    const long handle = std::strtol(args[3].c_str(), &end, 10);
    // The whole text must be a number without a range error, and it must fit in an int because it
    // is used as a file descriptor; "12x" and "" are both refused.
    if (args[3].empty() || *end != '\0' || errno != 0 || handle < 0 || handle > INT_MAX) {
        env.showMessage(kMsgWrongHandle);
        return 1;
    }
    if (!WaitForProcess(int(handle), env.waitMs)) {
        env.showMessage(kMsgTimeout);
        return 1;
    }
    ::close(int(handle));
    if (env.pauseMs > 0)
        ::usleep(useconds_t(env.pauseMs) * 1000);

    // The clean-up script goes into the current directory, which the starter chose.
    {
        FILE *batch = std::fopen("autodel.sh", "w");
        if (!batch) {
            env.showMessage(kMsgNoBatch);
            return 1;
        }
        // The script removes Kestrun's own executable and then itself. It is later run by the
        // relative name autodel.sh, so the current directory must not change in between.
        const std::string text = "rm -f " + ShellQuote(env.ownExecutable) + "\nrm -f autodel.sh\n";
        const bool ok = std::fputs(text.c_str(), batch) >= 0;
        // The file is closed even when fputs failed, so neither error leaves it open.
        if (std::fclose(batch) != 0 || !ok) {
            env.showMessage(kMsgNoBatch);
            return 1;
        }
    }

    bool keepArchive = false;
    try {
        // HexToStr throws std::invalid_argument on bad hexadecimal. That is a std::exception, so
        // the catch below handles it the same way as an unpacking error.
        const std::string plain = Decrypt(HexToStr(password), kPasswordKey);
        Unpacker unpacker(FolderOf(env.ownExecutable), env.limits);
        if (env.renameFile)
            unpacker.renameFile = env.renameFile;
        unpacker.extract(archive, plain);
        // extract skips entries this build cannot read. Returning here skips commit, so the
        // destination is untouched and the Unpacker's destructor removes its staging folder.
        // Neither the restart nor the clean-up runs, and the archive stays.
        if (unpacker.filesUnpacked() < unpacker.entryCount()) {
            env.showMessage(kMsgNotRetrieved);
            return 1;
        }
        unpacker.commit();
    } catch (const std::exception &e) {
        // The old files are all still (or again) in place, so restarting the program is safe;
        // the archive stays for whoever wants to see what went wrong.
        env.showMessage(std::string(kMsgExtracting) + e.what());
        keepArchive = true;
    }

    // The archive is deleted only after a successful commit.
    if (!keepArchive)
        ::unlink(archive.c_str());
    env.start(SplitCommandLine(restart), false);
    // The script runs on both the success and the error path that reach here.
    env.start({"/bin/sh", "autodel.sh"}, true);
    return 0;
}

} // namespace vq::kestrun
