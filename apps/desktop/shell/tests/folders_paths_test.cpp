// The folder path rules: the built-in refusal, the account's delimiter, and the path of a new folder
// on the layouts servers use (a flat tree, everything under "INBOX.", no hierarchy at all).
#include <gtest/gtest.h>

#include "folders/paths.hpp"

namespace folders_paths_test {

namespace {

using namespace tovik_mail_desktop_lib;
using folders::Folder;
using mail_core::folders::FolderRole;

// The id equals the path, so folders with different paths have different ids. The order of the
// assignments matters: `path` is copied to the id before it is moved, and the default name is then
// read from f.path because `path` no longer holds it.
Folder folder(std::string path, std::optional<std::string> delimiter, FolderRole role = FolderRole::other,
              std::string name = {}) {
    Folder f;
    f.id = path;
    f.path = std::move(path);
    f.name = name.empty() ? f.path : std::move(name);
    f.delimiter = std::move(delimiter);
    f.role = role;
    return f;
}

// The role decides, not the name: "Sent Items" with the role `other` may change, while a folder at
// path "X" with a built-in role may not. The refusal quotes the display name, "Sent", and not the
// path.
TEST(FolderPaths, OnlyOwnFoldersMayChange) {
    EXPECT_TRUE(folders::own_folder(folder("Sent Items", "/", FolderRole::other)));
    for (const auto role : {FolderRole::inbox, FolderRole::sent, FolderRole::drafts, FolderRole::archive,
                            FolderRole::junk, FolderRole::trash, FolderRole::all, FolderRole::flagged}) {
        const auto refused = folders::own_folder(folder("X", "/", role, "Sent"));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  AppError::invalid("Sent is a built-in folder, so it can't be renamed or deleted."));
    }
}

TEST(FolderPaths, TheFirstFolderWithADelimiterDecides) {
    // A folder with no delimiter is passed over, so "/" from B wins and "." from C is not reached.
    // An empty delimiter, in the next check, does settle the matter: the answer is none, although
    // B has "/".
    EXPECT_EQ(folders::delimiter_of({folder("A", std::nullopt), folder("B", "/"), folder("C", ".")}), "/");
    EXPECT_EQ(folders::delimiter_of({folder("A", ""), folder("B", "/")}), std::nullopt);
    EXPECT_EQ(folders::delimiter_of({}), std::nullopt);
}

TEST(FolderPaths, NewPaths) {
    const auto inbox = [](std::optional<std::string> d) {
        return folder("INBOX", std::move(d), FolderRole::inbox);
    };
    // Apart from the Inbox itself, each folder here starts with "INBOX.", which is the sign that
    // new folders belong there too. The variants below each add one folder: "inbox.archive" keeps
    // the sign, since case is ignored, and a top-level "Archive" ends it.
    const std::vector<Folder> under_inbox{inbox("."), folder("INBOX.Sent", ".", FolderRole::sent),
                                          folder("INBOX.Trash", ".", FolderRole::trash)};
    auto with_lower = under_inbox;
    with_lower.push_back(folder("inbox.archive", "."));
    auto with_top = under_inbox;
    with_top.push_back(folder("Archive", "."));
    const std::vector<Folder> flat{inbox("/"), folder("Sent", "/", FolderRole::sent),
                                   folder("INBOX/Archive", "/")};
    // An Inbox alone doesn't show where the server wants other folders, so the new path gets no
    // prefix.
    const std::vector<Folder> only_inbox{inbox(".")};
    const std::vector<Folder> no_hierarchy{inbox(std::nullopt), folder("Work", std::nullopt)};
    const auto work_slash = folder("Work", "/");
    const auto work_none = folder("Work", std::nullopt);
    const auto clients = folder("Clients", ".");

    // The table points to the folder lists and parents, which therefore have to be declared before
    // it and stay unchanged while it is used. `path` holds either the expected path or the
    // expected error, so one comparison covers both outcomes.
    struct Case {
        const char* what;
        const std::vector<Folder>* folders;
        const Folder* parent;
        const char* name;
        std::expected<std::string, AppError> path;
    };
    const std::vector<Folder> none;
    // In modified UTF-7, ü is U+00FC; its 16 bits 0000 0000 1111 1100 split into 0, 15 and 48,
    // which are A, P and w in base64, giving "&APw-". A plain ampersand starts such a run, so it
    // has to be written "&-".
    const Case cases[] = {
        {"every folder under INBOX.", &under_inbox, nullptr, "Projects", "INBOX.Projects"},
        {"the prefix in another case", &with_lower, nullptr, "Projects", "INBOX.Projects"},
        {"one folder at the top", &with_top, nullptr, "Projects", "Projects"},
        {"Sent at the top", &flat, nullptr, "Projects", "Projects"},
        {"only an Inbox", &only_inbox, nullptr, "Projects", "Projects"},
        {"no folders at all", &none, nullptr, "Projects", "Projects"},
        {"a parent's own delimiter", &flat, &work_slash, "Plans", "Work/Plans"},
        {"a parent's delimiter over the account's", &flat, &clients, "Plans", "Clients.Plans"},
        {"a parent without one takes the account's", &under_inbox, &work_none, "Plans", "Work.Plans"},
        {"no delimiter anywhere", &no_hierarchy, &work_none, "Plans",
         std::unexpected(AppError::invalid("This server doesn't allow folders inside folders."))},
        {"a parent with one on a flat server", &no_hierarchy, &work_slash, "Plans", "Work/Plans"},
        {"modified UTF-7", &flat, &work_slash, "Prüfung", "Work/Pr&APw-fung"},
        {"an ampersand", &flat, nullptr, "R&D", "R&-D"},
        {"blanks tidied", &flat, nullptr, "  Big   Plans ", "Big Plans"},
        {"the delimiter in the name", &flat, nullptr, "a/b",
         std::unexpected(AppError::invalid("Folder names can't contain \"/\" on this server."))},
        {"empty", &flat, nullptr, "   ", std::unexpected(AppError::invalid("Type a name for the folder."))},
        {"inbox", &flat, nullptr, "InBoX",
         std::unexpected(AppError::invalid("Inbox is taken; choose another name."))},
        {"100 characters", &flat, nullptr, "", std::string(100, 'x')},
        {"101 characters", &flat, nullptr, "",
         std::unexpected(AppError::invalid("Use a shorter name (up to 100 characters)."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = c.name;
        // An empty name in the table stands for a generated one: 100 letters where a path is
        // expected, 101 where an error is, one on each side of the limit. The case for a blank
        // name uses three spaces and so isn't caught here.
        if (name.empty()) name = std::string(c.path ? 100 : 101, 'x');
        EXPECT_EQ(folders::new_path(*c.folders, name, c.parent), c.path);
    }
}

} // namespace

} // namespace folders_paths_test
