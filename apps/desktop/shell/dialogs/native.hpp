// The desktop's own file dialogs (GtkFileChooserNative: the portal's dialog where there is one, GTK's
// otherwise), built and answered on the main thread while the calling worker waits.
#pragma once

#include <memory>

#include "dialogs/dialogs.hpp"
#include "dialogs/main_thread.hpp"

namespace tovik_mail_desktop_lib::dialogs {

class NativeDialogs final : public FileDialogs {
public:
    explicit NativeDialogs(std::shared_ptr<MainThread> main) : main_(std::move(main)) {}

    Picked open_file(const std::vector<Filter>& filters) override;
    PickedMany open_files(const std::vector<Filter>& filters) override;
    Picked save_file(const std::string& suggested_name) override;

private:
    std::shared_ptr<MainThread> main_;
};

} // namespace tovik_mail_desktop_lib::dialogs
