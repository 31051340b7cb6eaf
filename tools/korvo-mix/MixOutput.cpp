#include "tools/korvo-mix/MixOutput.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <system_error>

#include "host/wav/WavWriter.h"
#include "tools/korvo-mix/Interrupt.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

unsigned long ProcessId() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string ErrorText(int err) {
    return std::generic_category().message(err);
}

// The file that a write through name reaches: name with every symbolic link
// of its last component followed, also when the last target does not exist.
bool FollowLinks(const fs::path& name, fs::path* pTarget, std::string* pReason) {
    fs::path path = name;
    for (int cLinks = 0;; ++cLinks) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            *pTarget = path;
            return true;
        }
        if (cLinks == kMaxLinks) {
            *pReason = "too many levels of symbolic links";
            return false;
        }
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            *pReason = "cannot read the symbolic link: " + ec.message();
            return false;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

#if defined(_WIN32)
// A name that Windows opens as a device rather than a file: the device
// namespace (\\.\), a reserved name in any directory and with any extension
// (NUL, CON, PRN, AUX, COM1 to COM9, LPT1 to LPT9, the console's own), or
// anything else that opens as a character device or a pipe.
bool IsWindowsDevice(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("//./", 0) == 0) {
        return true;
    }
    std::string base = fs::path(name).filename().string();
    base = base.substr(0, base.find_first_of(".:"));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& c : base) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char* reserved : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (base == reserved) {
            return true;
        }
    }
    if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
        base[3] >= '1' && base[3] <= '9') {
        return true;
    }
    const HANDLE hFile =
        CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return false;
    }
    const DWORD dwType = GetFileType(hFile);
    CloseHandle(hFile);
    return dwType == FILE_TYPE_CHAR || dwType == FILE_TYPE_PIPE;
}
#endif

// The open of a temporary name failed with err: whether for its length.
bool TooLong(const std::string& tempPath, int err) {
#if defined(_WIN32)
    // Windows answers a path past MAX_PATH with "not found".
    if (tempPath.size() >= MAX_PATH) {
        return true;
    }
#else
    (void)tempPath;
#endif
    return err == ENAMETOOLONG;
}

#if !defined(_WIN32)
// Gives the temporary file the owner (where this process may set it) and the
// mode of the file it is about to replace. Set-user and set-group bits are
// kept only with the owner and group, as a copy would have them.
void KeepModeAndOwner(const std::string& replacedPath, const std::string& tempPath) {
    struct stat replaced = {};
    if (stat(replacedPath.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) {
        return;
    }
    bool bOwnerKept = chown(tempPath.c_str(), replaced.st_uid, replaced.st_gid) == 0;
    if (!bOwnerKept) {
        // A member of the file's group may still give it that group.
        (void)chown(tempPath.c_str(), static_cast<uid_t>(-1), replaced.st_gid);
    }
    chmod(tempPath.c_str(), replaced.st_mode & (bOwnerKept ? 07777 : 01777));
}
#endif

// Whether name, links followed, is the file standard output writes to, other
// than a character device.
bool IsStandardOutputsFile(const std::string& name) {
#if defined(_WIN32)
    // No file name leads to a Windows process's standard output.
    (void)name;
    return false;
#else
    struct stat out = {};
    struct stat target = {};
    return fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode) &&
           stat(name.c_str(), &target) == 0 && out.st_dev == target.st_dev &&
           out.st_ino == target.st_ino;
#endif
}

}  // namespace

bool PlanOutput(const std::string& name, bool bForce, const std::vector<std::string>& inputs,
                OutputPlan* pPlan, MixFailure* pFailure) {
    auto fail = [&](const std::string& reason) {
        *pFailure = MixFailure{ExitCode::kOutputError, name, reason};
        return false;
    };
    OutputPlan plan;
    plan.name = name;
    plan.bIsStandardOutput = IsStandardOutputsFile(name);
    std::error_code ec;
    const fs::path output(name);
#if defined(_WIN32)
    const bool bDevice = IsWindowsDevice(name);
#else
    const bool bDevice = false;
#endif
    const fs::file_status status = fs::status(output, ec);
    if (!bDevice && fs::is_directory(status)) {
        return fail("the output is a directory");
    }
    for (const std::string& input : inputs) {
        if (!bDevice && fs::equivalent(output, fs::path(input), ec) && !ec) {
            return fail("the output is also an input");
        }
    }
    // A device or FIFO cannot be renamed over without destroying it, and
    // what it leads to is what the user asked to write to.
    if (bDevice || fs::is_character_file(status) || fs::is_fifo(status) || fs::is_socket(status)) {
        plan.mode = OutputMode::kInPlace;
        plan.path = name;
        *pPlan = plan;
        return true;
    }
    const bool bExists = fs::exists(status);
    if (bExists && !bForce) {
        return fail("the output exists; use --force to overwrite it");
    }
    if (fs::is_block_file(status)) {
        plan.mode = OutputMode::kInPlace;
        plan.path = name;
        *pPlan = plan;
        return true;
    }
    fs::path target;
    std::string reason;
    if (!FollowLinks(output, &target, &reason)) {
        return fail(reason);
    }
    plan.mode = bExists ? OutputMode::kReplace : OutputMode::kCreate;
    plan.path = target.string();
    plan.tempPath = plan.path + ".korvo-tmp-" + std::to_string(ProcessId());
    *pPlan = plan;
    return true;
}

bool CheckOutputSize(const std::string& name, const WavFormat& format, uint64_t cbData,
                     MixFailure* pFailure) {
    const uint64_t cbMax = CWavWriter::MaxDataBytes(format);
    if (cbData <= cbMax) {
        return true;
    }
    *pFailure = MixFailure{ExitCode::kOutputError, name,
                           "the mix would have " + std::to_string(cbData) +
                               " bytes of samples, more than the " + std::to_string(cbMax) +
                               " that a WAV file can hold (4 GiB)"};
    return false;
}

bool CreateTemporary(const OutputPlan& plan, MixFailure* pFailure) {
    if (plan.mode == OutputMode::kInPlace) {
        return true;
    }
    const auto fail = [&](const std::string& reason) {
        ClearInterruptCleanupFile();
        *pFailure = MixFailure{ExitCode::kOutputError, plan.name, reason};
        return false;
    };
    // Registered first: an interruption may come as soon as the file exists.
    if (!SetInterruptCleanupFile(plan.tempPath)) {
        return fail("the temporary file's name is too long: " + plan.tempPath);
    }
    // A file of this name is ours (the process id is in it), perhaps left by
    // an earlier run; anything else under it, a link say, is never followed.
    std::remove(plan.tempPath.c_str());
    errno = 0;
#if defined(_WIN32)
    const int fd = _open(plan.tempPath.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                         _S_IREAD | _S_IWRITE);
    const int err = errno;
    if (fd >= 0) {
        _close(fd);
        return true;
    }
#else
    const int fd = open(plan.tempPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        return true;
    }
#endif
    return fail(TooLong(plan.tempPath, err)
                    ? "the temporary file's name is too long: " + plan.tempPath
                    : "cannot create: " + ErrorText(err ? err : EACCES));
}

void DiscardOutput(const OutputPlan& plan) {
    if (plan.mode == OutputMode::kInPlace) {
        return;
    }
    std::error_code ec;
    fs::remove(fs::path(plan.tempPath), ec);
    ClearInterruptCleanupFile();
}

bool CommitOutput(const OutputPlan& plan, bool bForce, MixFailure* pFailure) {
    if (plan.mode == OutputMode::kInPlace) {
        return true;
    }
    std::error_code ec;
    // Checked once more: the output may have appeared while we were mixing.
    if (!bForce && fs::exists(fs::path(plan.path), ec)) {
        DiscardOutput(plan);
        *pFailure = MixFailure{ExitCode::kOutputError, plan.name,
                               "the output appeared while mixing; use --force to overwrite it"};
        return false;
    }
#if defined(_WIN32)
    const DWORD flags = bForce ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExA(plan.tempPath.c_str(), plan.path.c_str(), flags)) {
        const DWORD err = GetLastError();
        DiscardOutput(plan);
        *pFailure = MixFailure{ExitCode::kOutputError, plan.name,
                               "cannot rename the finished file into place: " +
                                   std::system_category().message(static_cast<int>(err))};
        return false;
    }
#else
    KeepModeAndOwner(plan.path, plan.tempPath);
    if (std::rename(plan.tempPath.c_str(), plan.path.c_str()) != 0) {
        const int err = errno;
        DiscardOutput(plan);
        *pFailure = MixFailure{ExitCode::kOutputError, plan.name,
                               "cannot rename the finished file into place: " + ErrorText(err)};
        return false;
    }
#endif
    ClearInterruptCleanupFile();
    return true;
}
