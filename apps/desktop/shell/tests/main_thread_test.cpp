// The waited main-thread call: the job runs on the thread of the main loop, the caller gets the
// job's answer (also one given later from a main-loop callback), and closing releases every waiter.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <glib.h>

#include "dialogs/main_thread.hpp"

namespace main_thread_test {

namespace {

using tovik_mail_desktop_lib::dialogs::CLOSING;
using tovik_mail_desktop_lib::dialogs::MainThread;

// Runs the default main context's loop on this (the main) thread until `worker`'s result is ready.
template <class T>
T with_loop(std::future<T> worker) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto* done = &worker;
    struct Poll {
        GMainLoop* loop;
        std::future<T>* done;
    } poll{loop, done};
    const guint id = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Poll*>(data);
            if (p->done->wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                g_main_loop_quit(p->loop);
            return G_SOURCE_CONTINUE;
        },
        &poll);
    g_main_loop_run(loop);
    g_source_remove(id);
    g_main_loop_unref(loop);
    return worker.get();
}

TEST(MainThread, AJobRunsOnTheMainThreadAndItsAnswerComesBack) {
    MainThread main;
    const auto here = std::this_thread::get_id();
    auto answer = with_loop(std::async(std::launch::async, [&main] {
        return main.call<std::thread::id>([](auto reply) { reply(std::this_thread::get_id()); });
    }));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, here);
}

TEST(MainThread, ALaterAnswerFromTheLoopIsWaitedForAndOnlyTheFirstCounts) {
    MainThread main;
    auto answer = with_loop(std::async(std::launch::async, [&main] {
        return main.call<int>([](std::function<void(int)> reply) {
            auto* later = new std::function<void(int)>(std::move(reply));
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 20,
                [](gpointer data) -> gboolean {
                    auto& r = *static_cast<std::function<void(int)>*>(data);
                    r(7);
                    r(8);
                    return G_SOURCE_REMOVE;
                },
                later, [](gpointer data) { delete static_cast<std::function<void(int)>*>(data); });
        });
    }));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, 7);
}

TEST(MainThread, ACallOnTheMainThreadIsRefusedInsteadOfStoppingTheLoop) {
    MainThread main;
    std::atomic<bool> ran = false;
    auto r = main.call<int>([&](auto reply) {
        ran = true;
        reply(1);
    });
    ASSERT_FALSE(r);
    EXPECT_FALSE(ran);
}

TEST(MainThread, ClosingReleasesAWaiterAndRefusesLaterCalls) {
    auto main = std::make_unique<MainThread>();
    std::atomic<bool> started = false;
    // The job never answers (a dialog still open when the program quits).
    auto waiter =
        std::async(std::launch::async, [&] { return main->call<int>([&](auto) { started = true; }); });
    while (!started) g_main_context_iteration(nullptr, TRUE);
    main->close();
    auto r = waiter.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CLOSING);

    auto late = std::async(std::launch::async, [&] { return main->call<int>([](auto reply) { reply(1); }); });
    auto refused = late.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CLOSING);
}

} // namespace

} // namespace main_thread_test
