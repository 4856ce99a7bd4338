// Quitting while the self-update waits: a download from a server that stalls, and the package
// manager's password prompt, do not hold the runtime's end (the program's quit) until they are over;
// and whatever else still blocks is left behind after the program's grace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "state/runtime.hpp"
#include "updates/install.hpp"
#include "updates/platform.hpp"

namespace updates_quit_test {

namespace {

using namespace tovik_mail_desktop_lib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Wide: the behaviour needs about a second; a busy machine gets far more.
constexpr auto ENDS_WITHIN = 60s;

// A TCP listener on loopback that takes a connection and never says a word.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (client_ >= 0) ::close(client_);
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Waits (at most 30 s) for the client's connection and keeps it open.
    bool take_connection() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 30'000) != 1) return false;
        client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

private:
    int fd_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

asio::awaitable<void> download_into_the_void(state::Runtime& runtime, updates::Installer installer) {
    (void)co_await updates::download(runtime, installer, "");
}

// Runs `f` on a thread of its own; true when it returned within ENDS_WITHIN. A call that never
// returns is left running (the test has failed by then).
template <class F>
bool ends_in_time(F f) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread([f = std::move(f), done]() mutable {
        f();
        done->set_value();
    }).detach();
    return future.wait_for(ENDS_WITHIN) == std::future_status::ready;
}

TEST(UpdatesQuit, ADownloadThatStallsDoesNotHoldTheRuntimesEnd) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    auto runtime = std::make_shared<state::Runtime>(1, 1);
    updates::Installer installer{.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/a.deb",
                                 .sha256 = std::string(64, '0')};
    asio::co_spawn(runtime->executor(), download_into_the_void(*runtime, installer), asio::detached);
    ASSERT_TRUE(server.take_connection()) << "the download never connected";
    EXPECT_TRUE(ends_in_time([runtime = std::move(runtime)]() mutable { runtime.reset(); }))
        << "the runtime's end waited for a download that has 900 s to go";
}

TEST(UpdatesQuit, APasswordPromptOpenAtQuitIsLeftToItself) {
    const fs::path dir = fs::temp_directory_path() / ("tovik-quit-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A pkexec that waits, as one does while its password prompt is open.
    std::ofstream(dir / "pkexec") << "#!/bin/sh\necho $$ > '" << (dir / "pid").string() << ".new'\nmv '"
                                  << (dir / "pid").string() << ".new' '" << (dir / "pid").string()
                                  << "'\nexec sleep 300\n";
    fs::permissions(dir / "pkexec", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<updates::Exit>();
    auto waiting = std::make_shared<std::promise<void>>();
    auto waited = waiting->get_future();
    std::thread([cancel, result, waiting, file = dir / "a.deb"] {
        *result = updates::install_deb(file, *cancel);
        waiting->set_value();
    }).detach();
    for (int i = 0; i < 3000 && !fs::exists(dir / "pid"); ++i) std::this_thread::sleep_for(10ms);
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(fs::exists(dir / "pid")) << "the stand-in pkexec did not start";
    pid_t prompt = 0;
    std::ifstream(dir / "pid") >> prompt;
    ASSERT_GT(prompt, 0);
    EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout) << "it waits while nothing cancels";

    cancel->store(true);
    ASSERT_EQ(waited.wait_for(ENDS_WITHIN), std::future_status::ready) << "the wait did not hear the quit";
    EXPECT_TRUE(result->started);
    EXPECT_TRUE(result->left_running);
    EXPECT_EQ(::kill(prompt, 0), 0) << "the prompt goes on by itself; it is not killed";
    ::kill(prompt, SIGKILL);
    ::waitpid(prompt, nullptr, 0);
    fs::remove_all(dir);
}

TEST(UpdatesQuit, WorkThatHearsNoCancelIsLeftBehindAfterTheGrace) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        state::end_process_after(100ms, 7);
        for (;;) ::pause(); // stands for a call that never returns
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 6000 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_EQ(ended, child) << "the process did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

} // namespace

} // namespace updates_quit_test
