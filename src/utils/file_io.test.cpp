#include "utils/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/file_testing.hpp"

namespace vd {
namespace {

using file_testing::Bytes;
using file_testing::read_bytes;
using file_testing::write_bytes;

const Bytes kOld{'o', 'l', 'd'};
const std::string kNew = "the whole new content";

// A scratch directory, removed with what it holds.
class TempDir {
public:
    TempDir() {
        char buf[] = "/tmp/vd_test_dir_XXXXXX";
        path_ = ::mkdtemp(buf);
        // Others may pass through it: a test drops privileges in a child.
        ::chmod(path_.c_str(), 0755);
    }
    ~TempDir() { (void)std::system(("chmod -R u+w " + path_ + " 2>/dev/null; rm -rf " + path_).c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& str() const { return path_; }

private:
    std::string path_;
};

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes kNew through a ReplacingFile of `path` and commits; the errno of
// the first failure, or 0.
int write_whole(const std::string& path) {
    ReplacingFile out(path);
    if (const int err = out.file().write_all(kNew))
        return err;
    return out.commit();
}

std::string create_error(const std::string& path) {
    try {
        ReplacingFile out(path);
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::CreateFile);
        return e.what();
    }
    return "no failure";
}

// A new path, an existing file and a link to one: each ends holding the
// whole new content, with the mode a create gives or the mode it had, and
// nothing else is left in the directory.
TEST(ReplacingFile, ReplacesRegularFilesWhole) {
    const mode_t old_mask = ::umask(027);
    TempDir dir;
    struct Case {
        std::string target;
        std::vector<std::string> names;
        mode_t mode;
    };
    write_bytes(dir / "kept", kOld);
    ::chmod((dir / "kept").c_str(), 0604); // readable by others, unlike what a create gives now
    write_bytes(dir / "linked", kOld);
    ::chmod((dir / "linked").c_str(), 0660);
    ASSERT_EQ(::symlink("linked", (dir / "link").c_str()), 0);
    const Case cases[] = {
        {dir / "new", {"kept", "link", "linked", "new"}, 0640},
        {dir / "kept", {"kept", "link", "linked", "new"}, 0604},
        {dir / "link", {"kept", "link", "linked", "new"}, 0660},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(write_whole(c.target), 0) << c.target;
        EXPECT_EQ(read_bytes(c.target), Bytes(kNew.begin(), kNew.end())) << c.target;
        EXPECT_EQ(mode_of(c.target), c.mode) << c.target;
        EXPECT_EQ(names_in(dir.str()), c.names) << c.target;
    }
    EXPECT_TRUE(is_link(dir / "link"));
    EXPECT_EQ(read_bytes(dir / "linked"), Bytes(kNew.begin(), kNew.end()));
    ::umask(old_mask);
}

// Dropped before commit, as a failed write is: the old file as it was, no
// new file anywhere, a new path not created.
TEST(ReplacingFile, DroppedWriteLeavesEverythingAsItWas) {
    TempDir dir;
    write_bytes(dir / "old", kOld);
    ::chmod((dir / "old").c_str(), 0640);
    ASSERT_EQ(::symlink("old", (dir / "link").c_str()), 0);
    for (const std::string name : {"old", "link", "absent"}) {
        {
            ReplacingFile out(dir / name);
            ASSERT_EQ(out.file().write_all(kNew), 0);
        }
        EXPECT_EQ(read_bytes(dir / "old"), kOld) << name;
        EXPECT_EQ(mode_of(dir / "old"), 0640u) << name;
        EXPECT_EQ(names_in(dir.str()), (std::vector<std::string>{"link", "old"})) << name;
    }
}

// What is not a regular file is opened and written directly, as a create
// does, with the same failures.
TEST(ReplacingFile, OtherTargetsAreWrittenDirectly) {
    TempDir dir;
    EXPECT_EQ(write_whole("/dev/full"), ENOSPC);
    EXPECT_EQ(create_error(dir.str()), "Failed to create file: Is a directory (os error 21)");
    EXPECT_EQ(create_error(dir / "no/such"), "Failed to create file: No such file or directory (os error 2)");
    EXPECT_EQ(create_error(""), "Failed to create file: No such file or directory (os error 2)");
    EXPECT_EQ(create_error(std::string("/tmp/a\0b", 8)),
              "Failed to create file: file name contained an unexpected NUL byte");
    write_bytes(dir / "plain", kOld);
    EXPECT_EQ(create_error(dir / "plain/x"), "Failed to create file: Not a directory (os error 20)");

    // A FIFO stays one and passes the bytes on.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    Bytes got;
    std::thread reader([&] { got = read_bytes(dir / "fifo"); });
    EXPECT_EQ(write_whole(dir / "fifo"), 0);
    reader.join();
    EXPECT_EQ(got, Bytes(kNew.begin(), kNew.end()));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link to nothing: a create made the file it names, and so does this.
    ASSERT_EQ(::symlink("made", (dir / "dangling").c_str()), 0);
    EXPECT_EQ(write_whole(dir / "dangling"), 0);
    EXPECT_TRUE(is_link(dir / "dangling"));
    EXPECT_EQ(read_bytes(dir / "made"), Bytes(kNew.begin(), kNew.end()));
    EXPECT_EQ(names_in(dir.str()), (std::vector<std::string>{"dangling", "fifo", "made", "plain"}));
}

// Runs `body` in a child process as a user without privileges (nobody, when
// the tests run as root); returns what it reports, empty when all is well.
std::string as_unprivileged(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string report = "cannot drop privileges";
        if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0))
            report = body();
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return report;
}

// Where no new file can be made beside a writable file, or it could not keep
// the file's owner, the file is written directly as a create would; a file
// the user may not write still fails as a create does.
TEST(ReplacingFile, FallsBackToWritingDirectly) {
    TempDir dir;
    ::mkdir((dir / "shut").c_str(), 0755);
    write_bytes(dir / "shut/f", kOld);
    ::chmod((dir / "shut/f").c_str(), 0666);
    ::chmod((dir / "shut").c_str(), 0555);
    ::mkdir((dir / "open").c_str(), 0777);
    ::chmod((dir / "open").c_str(), 0777);
    write_bytes(dir / "open/read-only", kOld);
    ::chmod((dir / "open/read-only").c_str(), 0444);
    write_bytes(dir / "open/theirs", kOld); // the owner's own when not run as root
    ::chmod((dir / "open/theirs").c_str(), 0666);
    struct stat theirs {};
    ::stat((dir / "open/theirs").c_str(), &theirs);

    const std::string report = as_unprivileged([&] {
        std::string out;
        const Bytes whole(kNew.begin(), kNew.end());
        if (write_whole(dir / "shut/f") != 0 || read_bytes(dir / "shut/f") != whole)
            out += "unwritable directory; ";
        if (names_in(dir / "shut") != std::vector<std::string>{"f"})
            out += "stray file in the unwritable directory; ";
        if (create_error(dir / "open/read-only") != "Failed to create file: Permission denied (os error 13)")
            out += "read-only file; ";
        if (write_whole(dir / "open/theirs") != 0 || read_bytes(dir / "open/theirs") != whole)
            out += "another's file; ";
        if (names_in(dir / "open") != std::vector<std::string>{"read-only", "theirs"})
            out += "stray file in the open directory; ";
        return out;
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(read_bytes(dir / "open/read-only"), kOld);
    struct stat after {};
    ASSERT_EQ(::stat((dir / "open/theirs").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, theirs.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
}

// A file bind-mounted over the target, as into a container: nothing can be
// renamed over it, so it is written directly, as before.
TEST(ReplacingFile, MountedFileIsWrittenDirectly) {
    TempDir dir;
    write_bytes(dir / "source", kOld);
    write_bytes(dir / "target", {});
    if (::mount((dir / "source").c_str(), (dir / "target").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no bind mounts here: " << std::strerror(errno);
    const int err = write_whole(dir / "target");
    const Bytes through_mount = read_bytes(dir / "target");
    const std::vector<std::string> names = names_in(dir.str());
    ::umount2((dir / "target").c_str(), MNT_DETACH);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(through_mount, Bytes(kNew.begin(), kNew.end()));
    EXPECT_EQ(read_bytes(dir / "source"), Bytes(kNew.begin(), kNew.end()));
    EXPECT_EQ(names, (std::vector<std::string>{"source", "target"}));
}

} // namespace
} // namespace vd
