/*
 * Checks the Linux shell around the application: the command line, the autostart entry, the search
 * for the sound server and the tray icon with its menu. The command-line and environment tests
 * call pure functions over tables of cases. The login item works on a temporary folder, and its
 * entry is parsed back by a small reader that stands in for the desktop. The socket test opens a
 * real Unix socket, and the tray tests draw and fill real Qt objects, which need the shared
 * application object first.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <cstring>
#include <map>

#include "app/Shell/AutostartLoginItem.hpp"
#include "app/Shell/LaunchMode.hpp"
#include "app/Shell/LinuxDesktop.hpp"
#include "app/Shell/TrayStatusBar.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::appShellTests {

namespace {

using orvanta::testing::TempDir;

// Reads an entry's Exec value back the way a desktop does: the file format's
// string escapes first, then the quoting rules of the Exec key.
std::vector<std::string> execArguments(const std::string& entry) {
    // The newline is part of the search so that a key such as TryExec cannot match. The value
    // starts six characters further on, after "\nExec=".
    const auto start = entry.find("\nExec=");
    EXPECT_NE(start, std::string::npos);
    const auto end = entry.find('\n', start + 1);
    const std::string raw = entry.substr(start + 6, end - start - 6);
    std::string unescaped;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // First pass: a pair of backslashes becomes one. Other escapes stay as they are, for the
        // quoting pass to deal with.
        if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\\') ++i;
        unescaped += raw[i];
    }
    std::vector<std::string> args;
    std::string current;
    // "any" records that an argument has begun even if it holds no characters, so an empty pair of
    // quotes still counts, while repeated spaces produce nothing.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (quoted) {
            // Inside quotes a backslash makes the next character literal, whatever it is, so an
            // escaped quote does not end the argument.
            if (c == '\\' && i + 1 < unescaped.size()) {
                current += unescaped[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%') {
                // A literal percent sign must be doubled. A single one would be a field code such
                // as %f, which a desktop replaces with its own text.
                EXPECT_EQ(unescaped[i + 1], '%') << "a bare field code in " << raw;
                current += '%';
                ++i;
            } else {
                current += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // No space follows the last argument, so it is added here.
    if (any) args.push_back(current);
    return args;
}

}  // namespace

TEST(LaunchMode, FlagsAreHonouredOnlyInDeveloperBuildsAndInTheFixedOrder) {
    struct Case {
        std::vector<std::string> argv;
        bool developer;
        LaunchMode expected;
    };
    // Flags are removed by keptArguments outside developer builds, before the mode is chosen, so
    // an installed program starts normally. An empty argument list is accepted too, and gives the
    // normal application.
    const std::vector<Case> cases = {
        {{"orvanta", "--bench"}, false, LaunchMode::application},
        {{"orvanta", "--selftest"}, false, LaunchMode::application},
        {{"orvanta", "--bench"}, true, LaunchMode::bench},
        // The table's order decides, not the arguments'.
        {{"orvanta", "--summary-test", "--bench"}, true, LaunchMode::bench},
        {{"orvanta", "--invisibility-test", "--llm-test", "question"}, true, LaunchMode::llmTest},
        {{"orvanta", "--mic-test"}, true, LaunchMode::micTest},
        // Whole arguments only.
        {{"orvanta", "--bench=3"}, true, LaunchMode::application},
        {{"orvanta", "-bench"}, true, LaunchMode::application},
        {{"orvanta", "--selftests"}, true, LaunchMode::application},
        {{}, true, LaunchMode::application},
        {{}, false, LaunchMode::application},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chooseLaunchMode(keptArguments(c.argv, c.developer)), c.expected)
            << (c.argv.size() > 1 ? c.argv[1] : "(none)") << " developer=" << c.developer;
    // Only the flag is dropped; the program's own name stays in front.
    EXPECT_EQ(keptArguments({"orvanta", "--bench"}, false), std::vector<std::string>{"orvanta"});
    EXPECT_EQ(launchFlag(LaunchMode::practiceTest), "--practice-test");
    EXPECT_EQ(launchFlag(LaunchMode::application), "");
}

TEST(LaunchMode, HelpIsAWholeArgumentAnywhereExceptTheAddressOfOpenUrl) {
    struct Case {
        std::vector<std::string> argv;
        bool help;
    };
    // The argument right after --open-url is skipped as its value, so "--help" there is an
    // address. With a real address in that place, the "--help" after it counts again. The first
    // argument is the program path and is not looked at.
    const std::vector<Case> cases = {
        {{"orvanta", "--help"}, true},
        {{"orvanta", "-h"}, true},
        {{"orvanta", "--selftest", "--help"}, true},
        {{"orvanta", "--version", "-h"}, true},
        {{"orvanta", "--open-url", "--help"}, false},
        {{"orvanta", "--open-url", "orva://auth?code=x", "--help"}, true},
        {{"orvanta", "--help=oui"}, false},
        {{"orvanta", "-help"}, false},
        {{"--help"}, false},  // the program path itself
        {{"orvanta"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.argv) shown += a + " ";
        EXPECT_EQ(asksForHelp(c.argv), c.help) << shown;
    }
}

TEST(LaunchMode, HelpNamesTheTestModesOnlyWhereTheyRun) {
    const std::string installed = helpText(false);
    const std::string developer = helpText(true);
    for (const std::string& text : {installed, developer}) {
        for (const char* option : {"--help", "--version", "--open-url ADRESSE"})
            EXPECT_NE(text.find(option), std::string::npos) << option;
        EXPECT_NE(text.find("Utilisation : orvanta"), std::string::npos);
    }
    // The loop relies on the application mode being the last enumerator: values below it are the
    // test modes. A mode added after it would not be checked here.
    for (int i = 0; i < static_cast<int>(LaunchMode::application); ++i) {
        const std::string flag(launchFlag(static_cast<LaunchMode>(i)));
        // A flag is looked for with the space or newline that would follow it in a list of
        // options, so a longer option that merely starts the same way does not match.
        EXPECT_EQ(installed.find(flag + " "), std::string::npos) << flag;
        EXPECT_EQ(installed.find(flag + "\n"), std::string::npos) << flag;
        EXPECT_NE(developer.find("  " + flag), std::string::npos) << flag;
    }
}

TEST(LaunchMode, EveryArgumentOfAProgramStartIsUnderstoodOrNamed) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> named;  // a piece of the error; none: accepted
    };
    // Options that take a value consume the next argument, so "--verison" passes after --open-url
    // but is refused alone. An option that takes none refuses "=value", as in "--version=2". A
    // bare argument is accepted only with the application's own address scheme. The error quotes
    // the offending argument, which is why the expected pieces contain it.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"--version"}, std::nullopt},
        {{"--autostart"}, std::nullopt},
        {{"--open-url", "orva://auth?code=x"}, std::nullopt},
        {{"--open-url", "--verison"}, std::nullopt},  // the address is not an option
        {{"orva://auth?code=x"}, std::nullopt},
        // The toolkit's own, which it takes out before the program looks.
        {{"-platform", "offscreen"}, std::nullopt},
        {{"--style=Fusion", "-reverse"}, std::nullopt},
        {{"--verison"}, "« --verison »"},
        {{"--autostart", "--helpp"}, "« --helpp »"},
        {{"-v"}, "« -v »"},
        {{"--"}, "« -- »"},
        {{"notes.txt"}, "argument inattendu « notes.txt »"},
        {{"https://exemple.fr"}, "« https://exemple.fr »"},
        {{"--open-url"}, "--open-url attend une adresse"},
        {{"-platform"}, "-platform attend une valeur"},
        {{"-reverse=1"}, "« -reverse=1 »"},
        {{"--version=2"}, "« --version=2 »"},
    };
    for (const auto& c : cases) {
        // The table leaves out the program name, which argumentError expects in first place.
        std::vector<std::string> argv{"orvanta"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto error = argumentError(argv);
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        if (!c.named) {
            EXPECT_EQ(error, std::nullopt) << shown;
        } else {
            ASSERT_TRUE(error.has_value()) << shown;
            EXPECT_NE(error->find(*c.named), std::string::npos) << shown << ": " << *error;
        }
    }
    // Without even a program name there is nothing to complain about.
    EXPECT_EQ(argumentError({}), std::nullopt);
}

// A program in its build tree would be started at every login from a folder
// that is rebuilt, moved or deleted: only an installed program registers.
TEST(AutostartLoginItem, OnlyAnInstalledProgramIsRegistered) {
    TempDir dir;
    // The cache file marks a build tree. Both folders hold the same build-info file, so that file
    // cannot be what tells them apart.
    orvanta::testing::writeFile(dir / "build" / "CMakeCache.txt", "CMAKE_BUILD_TYPE:STRING=Release\n");
    orvanta::testing::writeFile(dir / "build" / "share" / "orvanta" / "build-info", "build=1\n");
    orvanta::testing::writeFile(dir / "prefix" / "share" / "orvanta" / "build-info", "build=1\n");
    struct Case {
        std::filesystem::path program;
        bool registered;
    };
    // The last path is resolved against the working directory, so this case holds only when the
    // tests run from inside their build tree.
    const std::vector<Case> cases = {
        {dir / "build" / "app" / "orvanta", false},
        {dir / "prefix" / "bin" / "orvanta", true},
        {"/usr/bin/orvanta", true},
        // This very test build's program.
        {std::filesystem::absolute("app/orvanta"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        EXPECT_EQ(AutostartLoginItem::runsFromBuildTree(c.program), !c.registered);
        // All cases share one autostart folder, so each must leave it without an entry.
        AutostartLoginItem item(dir / "autostart", c.program);
        // Said before anything is tried: the settings show it beside the switch.
        const auto reason = item.unavailableReason();
        EXPECT_EQ(reason.has_value(), !c.registered);
        if (reason) {
            EXPECT_NE(reason->find("dossier de compilation"), std::string::npos) << *reason;
        }
        if (c.registered) {
            item.registerItem();
            EXPECT_EQ(item.status(), LoginItem::Status::enabled);
            // Without this removal the last case would find the entry left here, and its checks
            // for a missing file and status would fail.
            item.unregisterItem();
            continue;
        }
        try {
            item.registerItem();
            // Reached only if registering did not throw. The failure is recorded and the checks
            // below still run.
            ADD_FAILURE() << "registered";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("n'est pas installé"), std::string::npos) << error.what();
        }
        // The refusal comes before anything is written, so no entry is left behind.
        EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
        EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    }
}

TEST(AutostartLoginItem, RegistersAndRemovesItsEntry) {
    TempDir dir;
    AutostartLoginItem item(dir / "autostart", "/usr/bin/orvanta");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.registerItem();  // makes the folder
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    const std::string text = platform::files::readFile(item.entryPath());
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // The parsed arguments are compared as a whole, so an extra one would fail too. The
    // --autostart flag goes with the path in the entry.
    EXPECT_EQ(execArguments(text), (std::vector<std::string>{"/usr/bin/orvanta", "--autostart"}));
    item.unregisterItem();
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.unregisterItem();  // nothing there: no error

    // An entry switched off by the desktop's own tool is not ours to count.
    orvanta::testing::writeFile(item.entryPath(), "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(AutostartLoginItem, ProgramPathsStayOneArgumentWithoutFieldCodes) {
    // Each path holds characters with a meaning in an Exec value: a space, a quote, a dollar sign,
    // backquotes, percent signs and a backslash. One backslash is stored as four, since quoting
    // doubles it and the file format's string escape doubles it again; the reader above undoes
    // both in reverse.
    for (const std::string path : {"/opt/Mon Appli/orvanta", "/home/a\"b/$HOME/`id`/orvanta", "/tmp/100%u/or%fvanta",
                                   "/tmp/back\\slash/orvanta"}) {
        const auto args = execArguments(AutostartLoginItem::entryText(path));
        ASSERT_EQ(args.size(), 2u) << path;
        EXPECT_EQ(args[0], path);
        EXPECT_EQ(args[1], "--autostart");
    }
}

TEST(AutostartLoginItem, AFolderThatCannotBeMadeIsAFrenchError) {
    TempDir dir;
    // A plain file stands where the parent folder should be, so making the folder fails whatever
    // the user's rights.
    orvanta::testing::writeFile(dir / "blocked", "a file, not a folder");
    AutostartLoginItem item(dir / "blocked" / "autostart", "/usr/bin/orvanta");
    try {
        item.registerItem();
        // Reached only when nothing was thrown; FAIL also leaves the test at once.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Impossible"), std::string::npos);
    }
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

TEST(LinuxDesktop, SoundServerSocketFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> expected;
    };
    // PULSE_SERVER comes before the runtime folder when both are set. It may list several servers
    // separated by spaces: the unix one is picked and loses its prefix, while a list with only a
    // TCP server gives no socket.
    const std::vector<Case> cases = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/pulse/native"},
        {{{"PULSE_SERVER", "unix:/tmp/p/native"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/tmp/p/native"},
        {{{"PULSE_SERVER", "tcp:host:4713 unix:/tmp/q"}}, "/tmp/q"},
        {{{"PULSE_SERVER", "tcp:host:4713"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The lookup is passed in as a function, so the cases neither read nor change the real
        // environment.
        const auto found = LinuxDesktop::pulseSocket([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        // The path is turned into an optional string to compare it with the table.
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.expected);
    }
}

TEST(LinuxDesktop, ASocketAnswersOnlyWhileSomethingListens) {
    TempDir dir;
    const auto path = dir / "native";
    // At this point there is no file at all, the first of three ways for a socket not to answer.
    EXPECT_FALSE(LinuxDesktop::socketAnswers(path));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed so that the path stays terminated: the copy below fills at most one byte less than
    // the field.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path too long for the field would be cut here without an error, so the temporary folder
    // must stay short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes a connection into the backlog by itself, so the check succeeds without
    // an accept or a second thread.
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(LinuxDesktop::socketAnswers(path));
    ::close(fd);
    // Closing does not delete the socket file, so this refusal comes from the missing listener and
    // not from a missing path.
    EXPECT_FALSE(LinuxDesktop::socketAnswers(path));
    // A Unix socket address on Linux holds 108 bytes. A longer path must give false, without an
    // overflow or an exception.
    EXPECT_FALSE(LinuxDesktop::socketAnswers(std::string(200, 'x')));  // longer than a socket path
}

TEST(TrayStatusBar, IconDrawsTheDotOnlyWhileListeningAndDashesWhileLoading) {
    orvanta::testing::uiApplication();
    const auto ink = QColor(Qt::black);
    // The arguments are listening, loading, ink and scale. At scale 4 the drawing of 20 by 18
    // units becomes 80 by 72 pixels.
    const QImage idle = TrayStatusBar::icon(false, false, ink, 4);
    const QImage listening = TrayStatusBar::icon(true, false, ink, 4);
    const QImage loading = TrayStatusBar::icon(false, true, ink, 4);
    EXPECT_EQ(idle.size(), QSize(80, 72));
    // The dot's centre (17.4, 13.8 counted from the bottom) is ink only while listening.
    const QPoint dot(static_cast<int>(17.4 * 4), static_cast<int>((18 - 13.8) * 4));
    EXPECT_EQ(qAlpha(idle.pixel(dot)), 0);
    EXPECT_GT(qAlpha(listening.pixel(dot)), 200);
    // The chevron's apex (9.0, 7.8) is drawn in every state but the dashes leave gaps.
    const QPoint apex(36, static_cast<int>((18 - 7.8) * 4));
    EXPECT_GT(qAlpha(idle.pixel(apex)), 200);
    // Round caps grow each dash, so the gaps are narrow but there.
    int gaps = 0;
    // Counts the pixels that are solid in the idle icon and almost clear in the loading one. The
    // two thresholds leave out partly covered pixels along the edges, which differ without being
    // gaps.
    for (int y = 0; y < idle.height(); ++y)
        for (int x = 0; x < idle.width(); ++x) gaps += qAlpha(idle.pixel(x, y)) > 200 && qAlpha(loading.pixel(x, y)) < 20;
    EXPECT_GT(gaps, 20);
}

TEST(TrayStatusBar, MenuEntriesBecomeActionsSeparatorsAndSubmenus) {
    // QMenu is a widget, and Qt requires the application object to exist before one is made.
    orvanta::testing::uiApplication();
    int opened = 0, mode = 0;
    MenuItem checkedMode{"Commercial", [&] { ++mode; }};
    // Set before the entry goes into the submenu below, because the list receives a copy.
    checkedMode.checked = true;
    MenuItem modes{"Mode", {}};
    modes.submenu = {checkedMode, MenuItem{"Support", [&] { mode += 10; }}};
    MenuItem quit{"Quitter Orva", [] {}};
    quit.shortcut = "q";
    const std::vector<MenuItem> items = {MenuItem::line("En veille"), MenuItem::divider(),
                                         MenuItem{"Ouvrir le tableau de bord", [&] { ++opened; }}, modes, quit};
    // The menu owns the actions that fill adds, so the pointers below are valid as long as it
    // lives.
    QMenu menu;
    TrayStatusBar::fill(menu, items);
    const auto actions = menu.actions();
    // The divider becomes an action too, so five entries give five actions.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QString("En veille"));
    // A plain line of text is there to be read, so it is disabled and cannot be chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    actions[2]->trigger();
    EXPECT_EQ(opened, 1);
    ASSERT_NE(actions[3]->menu(), nullptr);
    const auto sub = actions[3]->menu()->actions();
    ASSERT_EQ(sub.size(), 2);
    EXPECT_TRUE(sub[0]->isChecked());
    EXPECT_FALSE(sub[1]->isChecked());
    // The two modes add different amounts, 1 and 10, so a total of 10 shows that the second
    // callback ran and the first did not.
    sub[1]->trigger();
    EXPECT_EQ(mode, 10);
    // The entry stores only the letter; fill adds the Ctrl modifier.
    EXPECT_EQ(actions[4]->shortcut(), QKeySequence("Ctrl+Q"));
}

}  // namespace orvanta::appShellTests
