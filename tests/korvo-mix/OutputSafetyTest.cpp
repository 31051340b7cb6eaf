// What korvo-mix does to the file it is told to write, end to end: devices
// and FIFOs are written in place and stay what they are, symbolic links are
// followed and stay links, a replaced file keeps its mode and owner, and
// outputs that cannot be written are refused before anything is mixed.
//
// Natively the test command runs this program in a mount namespace of its
// own where the system allows one (tests/korvo-mix/in-private-mounts.sh); as
// root it then mounts a /dev of its own, so that the cases aimed at
// /dev/null, /dev/full and /dev/stdout can never harm the system's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/WavBytes.h"
#include "tests/korvo-mix/RunProcess.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

using namespace wavbytes;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
    return HostPath(KORVO_MIX_EXE);
}

// One second of 16-bit stereo noise: mixed alone at unity, the output is the
// input file itself.
std::vector<uint8_t> InputFile() {
    std::vector<uint8_t> data;
    uint32_t x = 12345;
    for (int i = 0; i < 8000 * 2; ++i) {
        x = x * 1664525u + 1013904223u;
        Put16(data, x >> 16);
    }
    return PcmFile(2, 8000, 16, data);
}

// Names in dir left by a temporary file.
std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".korvo-tmp-") != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok());
        ASSERT_TRUE(m_scratch.Ok());
        m_input = m_dir.Path("in.wav");
        ASSERT_TRUE(WriteFile(m_input, InputFile()));
    }

    ProcessResult Run(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
        ProcessResult r = RunProcess(Tool(), args, m_scratch.Root().string(), options);
        EXPECT_TRUE(r.bStarted) << "cannot start " << Tool();
        EXPECT_FALSE(r.bTimedOut) << "korvo-mix hung";
        return r;
    }

    CTempDir m_dir;
    CTempDir m_scratch;
    std::string m_input;
};

#if !defined(_WIN32)

// As root in a mount namespace that the test command made for this process
// alone (it differs from the parent's): a tmpfs on /dev with the usual
// devices, made once. Otherwise the reason why not.
std::string PrivateDevUnavailable() {
    static const std::string reason = [] {
        if (geteuid() != 0) {
            return std::string("not root");
        }
        struct stat own = {};
        struct stat parent = {};
        const std::string parentNs = "/proc/" + std::to_string(getppid()) + "/ns/mnt";
        if (stat("/proc/self/ns/mnt", &own) != 0 || stat(parentNs.c_str(), &parent) != 0 ||
            own.st_ino == parent.st_ino) {
            return std::string("not in a mount namespace of its own (run it through ctest)");
        }
        // Nothing mounted here may reach the parent's namespace.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("korvo-dev", "/dev", "tmpfs", 0, "mode=755") != 0) {
            return "cannot mount a /dev of its own: " + std::string(strerror(errno));
        }
        struct Node {
            const char* name;
            unsigned minor;
        };
        for (const Node& node : {Node{"null", 3}, Node{"zero", 5}, Node{"full", 7},
                                 Node{"random", 8}, Node{"urandom", 9}}) {
            const std::string path = std::string("/dev/") + node.name;
            if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, node.minor)) != 0) {
                return "cannot make " + path + ": " + strerror(errno);
            }
        }
        symlink("/proc/self/fd", "/dev/fd");
        symlink("/proc/self/fd/0", "/dev/stdin");
        symlink("/proc/self/fd/1", "/dev/stdout");
        symlink("/proc/self/fd/2", "/dev/stderr");
        return std::string();
    }();
    return reason;
}

#define REQUIRE_PRIVATE_DEV()                                        \
    do {                                                             \
        const std::string why = PrivateDevUnavailable();             \
        if (!why.empty()) {                                          \
            GTEST_SKIP() << "needs a private /dev as root: " << why; \
        }                                                            \
    } while (false)

// The type and device number of a node, to see that it is still itself.
struct NodeId {
    mode_t type = 0;
    dev_t rdev = 0;
    bool operator==(const NodeId& other) const { return type == other.type && rdev == other.rdev; }
};

// Everything written into fifo while run runs, read on a thread of its own.
std::vector<uint8_t> ReadFifoWhile(const std::string& fifo, const std::function<void()>& run) {
    std::vector<uint8_t> received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        uint8_t buf[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0;) {
            received.insert(received.end(), buf, buf + n);
        }
        if (fd >= 0) {
            close(fd);
        }
    });
    run();
    // A run that never opened the FIFO leaves the reader waiting in open;
    // a writer of our own lets it go.
    const int release = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (release >= 0) {
        close(release);
    }
    reader.join();
    return received;
}

NodeId NodeOf(const std::string& path) {
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0) {
        return NodeId();
    }
    return NodeId{static_cast<mode_t>(st.st_mode & S_IFMT), st.st_rdev};
}

TEST_F(OutputSafety, DevicesAreWrittenInPlaceAndStayDevices) {
    REQUIRE_PRIVATE_DEV();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"/dev/null", {}, 0, ""},
        {"/dev/null", {"--force"}, 0, ""},
        {"/dev/full",
         {},
         4,
         "korvo-mix: error: /dev/full: write failed: No space left on device\n"},
        {"/dev/full",
         {"--force"},
         4,
         "korvo-mix: error: /dev/full: write failed: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.args.empty() ? "" : " --force"));
        const NodeId before = NodeOf(c.name);
        ASSERT_EQ(before.type, static_cast<mode_t>(S_IFCHR));
        std::vector<std::string> args = {m_input, "-o", c.name, "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(NodeOf(c.name) == before) << "the device was replaced";
        EXPECT_EQ(Leftovers("/dev"), std::vector<std::string>());
    }
}

TEST_F(OutputSafety, DevStdoutStaysALinkAndTheMixGoesWhereItLeads) {
    REQUIRE_PRIVATE_DEV();
    ASSERT_EQ(fs::read_symlink("/dev/stdout"), fs::path("/proc/self/fd/1"));
    // Standard output is the capture file here, a regular file: through the
    // links it is replaced as any file is, with --force.
    ProcessResult r = Run({m_input, "-o", "/dev/stdout", "-q"});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err,
              "korvo-mix: error: /dev/stdout: the output exists; use --force to "
              "overwrite it\n");
    // The summary goes to standard error: the file standard output wrote to
    // is gone with the rename.
    r = Run({m_input, "-o", "/dev/stdout", "--force"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(m_scratch.Path("stdout.txt")) == InputFile());
    EXPECT_NE(r.err.find("korvo-mix: /dev/stdout: 1.000 s"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("/dev/stdout")));
    EXPECT_EQ(fs::read_symlink("/dev/stdout"), fs::path("/proc/self/fd/1"));
    EXPECT_EQ(Leftovers("/dev"), std::vector<std::string>());
}

// Standard output a pipe, as in korvo-mix ... -o /dev/stdout | player: the
// pipe carries the mix alone, and the summary and figures go to standard
// error.
TEST_F(OutputSafety, DevStdoutIntoAPipeCarriesTheMixAlone) {
    REQUIRE_PRIVATE_DEV();
    const std::string fifo = m_dir.Path("stdout.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ProcessOptions options;
    options.stdoutPath = fifo;
    ProcessResult r;
    const std::vector<uint8_t> received = ReadFifoWhile(fifo, [&] {
        r = Run({m_input, "-o", "/dev/stdout", "--stats"}, options);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(received == InputFile()) << received.size() << " bytes in the pipe";
    EXPECT_NE(r.err.find("korvo-mix: /dev/stdout: 1.000 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mixer: "), std::string::npos) << r.err;
}

TEST_F(OutputSafety, FifoIsWrittenInPlaceWithTheFinalSizesFirst) {
    const std::string fifo = m_dir.Path("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // No --force: a FIFO is not a file that could be lost.
    ProcessResult r;
    const std::vector<uint8_t> received = ReadFifoWhile(fifo, [&] {
        r = Run({m_input, "-o", fifo});
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(received == InputFile()) << "a FIFO cannot seek back to the header";
    EXPECT_EQ(NodeOf(fifo).type, static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(Leftovers(m_dir.Root()), std::vector<std::string>());
}

TEST_F(OutputSafety, SymbolicLinksAreFollowedAndStay) {
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    struct Case {
        const char* name;
        const char* link;         // created in the test directory
        const char* linkTarget;   // as the link stores it
        const char* finalTarget;  // the file it leads to
        bool bTargetExists;
        bool bForce;
        int exitCode;
    };
    const Case cases[] = {
        {"to a file, with --force", "a.wav", "target-a.wav", "target-a.wav", true, true, 0},
        {"to a file, without --force", "b.wav", "target-b.wav", "target-b.wav", true, false, 4},
        {"dangling", "c.wav", "target-c.wav", "target-c.wav", false, false, 0},
        {"into a directory, relative", "d.wav", "sub/target-d.wav", "sub/target-d.wav", true, true,
         0},
        {"to another link", "e.wav", "d.wav", "sub/target-d.wav", true, true, 0},
    };
    fs::create_directory(m_dir.Path("sub"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = m_dir.Path(c.link);
        const std::string target = m_dir.Path(c.finalTarget);
        if (!fs::is_symlink(fs::symlink_status(link))) {
            fs::create_symlink(c.linkTarget, link);
        }
        if (c.bTargetExists) {
            ASSERT_TRUE(WriteFile(target, old));
        }
        std::vector<std::string> args = {m_input, "-o", link, "-q"};
        if (c.bForce) {
            args.push_back("--force");
        }
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(link), fs::path(c.linkTarget));
        EXPECT_TRUE(ReadFile(target) == (c.exitCode == 0 ? InputFile() : old));
        EXPECT_EQ(Leftovers(m_dir.Root()), std::vector<std::string>());
        EXPECT_EQ(Leftovers(m_dir.Path("sub")), std::vector<std::string>());
    }
}

TEST_F(OutputSafety, TemporaryFileGoesBesideTheLinksTarget) {
    REQUIRE_PRIVATE_DEV();
    // The link on a file system of its own: a temporary file beside the link
    // could not be renamed onto the target.
    const std::string linkDir = m_dir.Path("links");
    fs::create_directory(linkDir);
    ASSERT_EQ(mount("korvo-links", linkDir.c_str(), "tmpfs", 0, nullptr), 0) << strerror(errno);
    const std::string link = linkDir + "/out.wav";
    const std::string target = m_dir.Path("target.wav");
    fs::create_symlink(target, link);
    const ProcessResult r = Run({m_input, "-o", link, "-q"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ReadFile(target) == InputFile());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(umount(linkDir.c_str()), 0);
}

TEST_F(OutputSafety, ReplacedFileKeepsItsModeAndOwner) {
    struct Case {
        const char* name;
        mode_t mode;
        bool bChown;  // root only: another owner and group first
    };
    const Case cases[] = {
        {"private", 0600, false},
        {"group-readable, world-nothing", 0640, false},
        {"read-only", 0444, false},
        {"another owner, set-group-id", 02750, true},
    };
    const std::string out = m_dir.Path("out.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bChown && geteuid() != 0) {
            continue;  // only root may give a file away
        }
        ASSERT_TRUE(WriteFile(out, {'o', 'l', 'd'}));
        if (c.bChown) {
            ASSERT_EQ(chown(out.c_str(), 4321, 8765), 0);
        }
        ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
        struct stat before = {};
        ASSERT_EQ(stat(out.c_str(), &before), 0);
        const ProcessResult r = Run({m_input, "-o", out, "-q", "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat after = {};
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten";
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        chmod(out.c_str(), 0644);
        EXPECT_TRUE(ReadFile(out) == InputFile());
    }
}

TEST_F(OutputSafety, OutputPastTheWavLimitIsRefusedBeforeMixing) {
    // 8-bit mono with the longest data chunk a RIFF size can describe: an
    // odd size, whose pad byte the output would need on top. The file is
    // sparse; nothing reads its samples unless the mix starts.
    const std::string huge = m_dir.Path("huge.wav");
    constexpr uint32_t kData = 0xFFFFFFFFu - 36;
    std::vector<uint8_t> header;
    const uint8_t riff[] = {'R', 'I', 'F', 'F'};
    header.insert(header.end(), riff, riff + 4);
    Put32(header, 0xFFFFFFFFu);
    const uint8_t wave[] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    header.insert(header.end(), wave, wave + 8);
    Put32(header, 16);
    const std::vector<uint8_t> fmt = FmtBody(1, 1, 8000, 8);
    header.insert(header.end(), fmt.begin(), fmt.end());
    const uint8_t data[] = {'d', 'a', 't', 'a'};
    header.insert(header.end(), data, data + 4);
    Put32(header, kData);
    ASSERT_TRUE(WriteFile(huge, header));
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(header.size() + kData)), 0);

    const std::string out = m_dir.Path("out.wav");
    const ProcessResult r = Run({huge, "-o", out});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err, "korvo-mix: error: " + out +
                         ": the mix would have 4294967259 bytes of samples, more than the "
                         "4294967258 that a WAV file can hold (4 GiB)\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(Leftovers(m_dir.Root()), std::vector<std::string>());
}

TEST_F(OutputSafety, TemporaryNameTooLongIsRefusedBeforeMixing) {
    // A name the file system takes, whose temporary name it does not.
    const std::string out = m_dir.Path(std::string(250, 'n') + ".wav");
    const ProcessResult r = Run({m_input, "-o", out});
    EXPECT_EQ(r.exitCode, 4);
    const std::string start = "korvo-mix: error: " + out +
                              ": the temporary file's name is too long: " + out + ".korvo-tmp-";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(OutputSafety, SummaryThatCannotBeWrittenFailsTheRun) {
    struct Case {
        const char* name;
        const char* stdoutPath;
        bool bClose;
        const char* err;
    };
    const Case cases[] = {
        {"full", "/dev/full", false,
         "korvo-mix: error: cannot write to standard output: No space left on device\n"},
        {"closed", "", true,
         "korvo-mix: error: cannot write to standard output: Bad file descriptor\n"},
    };
    const std::string out = m_dir.Path("out.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.stdoutPath = c.stdoutPath;
        options.bCloseStdout = c.bClose;
        const ProcessResult r = Run({m_input, "-o", out, "--force"}, options);
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.err, c.err);
        // The mix itself was complete before the summary.
        EXPECT_TRUE(ReadFile(out) == InputFile());
    }
}

TEST_F(OutputSafety, ExamplesThatCannotBeWrittenLeaveTheFilesTheyWouldReplace) {
    const std::string dir = m_dir.Path("examples");
    ProcessResult r = Run({"--generate-examples", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.push_back(entry.path().string());
        ASSERT_TRUE(WriteFile(files.back(), {'m', 'i', 'n', 'e'}));
    }
    ASSERT_EQ(files.size(), 3u);
    // As on a full disk: every example is larger than 64 KiB.
    ProcessOptions options;
    options.cbFileSizeLimit = 64 * 1024;
    r = Run({"--generate-examples", dir, "--force"}, options);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find(": write failed: File too large\n"), std::string::npos) << r.err;
    for (const std::string& file : files) {
        EXPECT_TRUE(ReadFile(file) == (std::vector<uint8_t>{'m', 'i', 'n', 'e'})) << file;
    }
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>());
}

#else

TEST_F(OutputSafety, WindowsDevicesAreWrittenInPlace) {
    // Run in the scratch directory: a temporary file, or a file named after
    // the device, would show there.
    for (const char* device : {"NUL", "nul.wav"}) {
        SCOPED_TRACE(device);
        const ProcessResult r = Run({m_input, "-o", device});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("korvo-mix: ") + device +
                                  ": 1.000 s, 8000 Hz, 2 channels, 16-bit, 1 input",
                              0),
                  0u)
            << r.out;
        EXPECT_EQ(Leftovers(fs::current_path()), std::vector<std::string>());
        EXPECT_FALSE(fs::exists(fs::current_path() / device));
    }
}

#endif

}  // namespace
