// The waited main-thread call: each call is one idle source on the default main context (always
// queued, never run on the calling thread, even while no loop owns the context) and one waiter that
// the job's answer or `close` wakes.
#include "dialogs/main_thread.hpp"

#include <condition_variable>

#include <glib.h>

namespace tovik_mail_desktop_lib::dialogs {

// Shared by the waiting caller, the idle source and the job's Finish. The status leaves waiting
// once and then stays as it is.
struct MainThread::Pending {
    enum class Status { waiting, finished, abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    Status status = Status::waiting;
    std::function<void(Finish)> job;

    // The first settle wins: a dialog answered after close finds the status abandoned and changes
    // nothing.
    void settle(Status to) {
        {
            std::lock_guard lock(mutex);
            if (status != Status::waiting) return;
            status = to;
        }
        changed.notify_all();
    }
};

namespace {

using Pending = MainThread::Pending;

gboolean dispatch(gpointer data) {
    // This copy goes into the Finish below, so a late answer still has its Pending after GLib has
    // released the source's own copy.
    auto pending = *static_cast<std::shared_ptr<Pending>*>(data);
    bool waiting = false;
    {
        std::lock_guard lock(pending->mutex);
        waiting = pending->status == Pending::Status::waiting;
    }
    // A call abandoned before its turn never starts its job. The job runs outside the lock because
    // it may finish at once, and settle takes the same mutex.
    if (waiting) {
        auto job = std::move(pending->job);
        job([pending] { pending->settle(Pending::Status::finished); });
    }
    return G_SOURCE_REMOVE;
}

void release(gpointer data) {
    delete static_cast<std::shared_ptr<Pending>*>(data);
}

} // namespace

MainThread::MainThread() : main_(std::this_thread::get_id()) {}

MainThread::~MainThread() {
    close();
}

std::expected<void, std::string> MainThread::run(std::function<void(Finish)> job) {
    if (std::this_thread::get_id() == main_)
        return std::unexpected(std::string("a main-thread call was made on the main thread"));
    auto pending = std::make_shared<Pending>();
    pending->job = std::move(job);
    {
        std::lock_guard lock(mutex_);
        // Checked under the same lock as the insertion, so a call is either refused here or found
        // by close; otherwise it could wait for ever.
        if (closed_) return std::unexpected(std::string(CLOSING));
        std::erase_if(pending_, [](const auto& p) { return p.expired(); });
        pending_.push_back(pending);
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The source owns this heap copy, and release deletes it when the source is destroyed, whether
    // or not it was dispatched.
    g_source_set_callback(source, dispatch, new std::shared_ptr<Pending>(pending), release);
    g_source_attach(source, nullptr);
    g_source_unref(source);

    std::unique_lock lock(pending->mutex);
    // The predicate also covers an answer that came before the wait began.
    pending->changed.wait(lock, [&] { return pending->status != Pending::Status::waiting; });
    if (pending->status == Pending::Status::abandoned) return std::unexpected(std::string(CLOSING));
    return {};
}

void MainThread::close() {
    std::vector<std::weak_ptr<Pending>> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Taken out under the lock and settled after it, so mutex_ and a call's own mutex are
        // never held together here.
        waiting.swap(pending_);
    }
    for (const auto& w : waiting)
        if (auto p = w.lock()) p->settle(Pending::Status::abandoned);
}

} // namespace tovik_mail_desktop_lib::dialogs
