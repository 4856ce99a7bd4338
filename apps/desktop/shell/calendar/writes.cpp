// The write register: a counter and the last generation of each (calendar id, href), under one mutex.
#include "calendar/writes.hpp"

namespace tovik_mail_desktop_lib::calendar {

// Each write raises one counter and stamps its pair with the new value, so a run that noted the
// counter earlier can tell later writes by comparing numbers. The public methods take the mutex
// and leave the work to the `_locked` ones, which expect it held: std::mutex must not be locked
// again by the thread that holds it.
WriteRegister::Generation WriteRegister::current() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void WriteRegister::record(std::string_view calendar_id, std::string_view href) {
    std::lock_guard lock(mutex_);
    record_locked(calendar_id, href);
}

bool WriteRegister::written_since(std::string_view calendar_id, std::string_view href,
                                  Generation since) const {
    std::lock_guard lock(mutex_);
    return written_since_locked(calendar_id, href, since);
}

// Equal stamps go too, matching the strict comparison in the lookups: with `since` 5, a stamp of 5
// is dropped and 6 stays.
void WriteRegister::forget_through(Generation since) {
    std::lock_guard lock(mutex_);
    std::erase_if(written_, [since](const auto& entry) { return entry.second <= since; });
}

std::size_t WriteRegister::size() const {
    std::lock_guard lock(mutex_);
    return written_.size();
}

void WriteRegister::record_locked(std::string_view calendar_id, std::string_view href) {
    // Raised before it is stored, so the first write gets 1 and counts as later than a noted 0.
    // Writing a pair again replaces its older stamp.
    written_[Key{std::string(calendar_id), std::string(href)}] = ++generation_;
}

bool WriteRegister::written_since_locked(std::string_view calendar_id, std::string_view href,
                                         Generation since) const {
    const auto it = written_.find(Key{std::string(calendar_id), std::string(href)});
    return it != written_.end() && it->second > since;
}

std::vector<std::string> WriteRegister::hrefs_since_locked(std::string_view calendar_id,
                                                           Generation since) const {
    std::vector<std::string> hrefs;
    // The keys of one calendar are adjacent: (id, "") is the first of them.
    for (auto it = written_.lower_bound(Key{std::string(calendar_id), std::string()});
         it != written_.end() && it->first.first == calendar_id; ++it)
        if (it->second > since) hrefs.push_back(it->first.second);
    return hrefs;
}

} // namespace tovik_mail_desktop_lib::calendar
