// The GUI test session: X server, frame descriptions, input, the close request and screenshots.
#include "Gui_Session.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stb_image.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "Test_Cli.h"
#include "Test_Files.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace gui_test {

// =================================================================================================
// Frame descriptions
// =================================================================================================

const Frame_Window *Frame::window(const std::string &title) const {
    for (const Frame_Window &w : windows)
        if (w.title == title) return &w;
    return nullptr;
}

const Frame_Item *Frame::item(const std::string &id, const std::string &in_window) const {
    for (const Frame_Item &i : items)
        if (i.id == id && (in_window.empty() || i.window == in_window || i.window.starts_with(in_window + "/")))
            return &i;
    return nullptr;
}

bool workspace_ready(const Frame &f) {
    const Frame_Item *state = f.item("connection-state");
    if (!state || state->text != "3") return false;  // AUTHENTICATED
    bool synced = false, reconciled = false;
    for (const Frame_Item &row : f.items) {
        if (!row.id.starts_with("log-line-")) continue;
        if (row.text.find("Finished syncing project") != std::string::npos) synced = true, reconciled = false;
        if (synced && row.text.find("Reconciled Changes") != std::string::npos) reconciled = true;
    }
    return reconciled;
}

const Frame_Item *first_ws_cl_header(const Frame &f) {
    for (const Frame_Item &item : f.items)
        if (item.id.starts_with("ws-cl-")) return &item;
    return nullptr;
}

std::string shelve_window(const Frame &f) {
    for (const Frame_Window &w : f.windows)
        if (w.title.find("###shelve-window-") != std::string::npos) return w.title;
    return "";
}

std::string json_unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char c = text[++i];
        if (c == 'u' && i + 4 < text.size()) {
            out.push_back((char)std::stoi(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool parse_frame(const std::string &json, Frame &frame) {
    // The GUI writes quotes and backslashes in strings as escapes: a string holds no quote.
    static const std::string STR = "\"([^\"]*)\"";
    static const std::string NUM = "(-?[0-9.e+-]+)";
    static const std::string RECT = "\"x\":" + NUM + ",\"y\":" + NUM + ",\"w\":" + NUM + ",\"h\":" + NUM;
    static const std::regex head("^\\{\"frame\":" + NUM + ",\"os_window\":\\{" + RECT + "\\},\"font_scale\":" + NUM + ",$");
    static const std::regex window("^,?\\{\"title\":" + STR + "," + RECT + "\\}[,\\]]*$");
    static const std::regex item("^,?\\{\"id\":" + STR + ",\"window\":" + STR + "," + RECT +
                                 ",\"enabled\":(true|false),\"text\":" + STR + "\\}[,\\]}]*$");
    if (json.empty() || !json.ends_with("]}\n")) return false;
    Frame f;
    std::istringstream lines(json);
    std::string line;
    std::smatch m;
    if (!std::getline(lines, line) || !std::regex_match(line, m, head)) return false;
    f.number = std::stoll(m[1]);
    f.os_window = {std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
    f.font_scale = std::stod(m[6]);
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, window)) {
            f.windows.push_back({json_unescape(m[1]), {std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])}});
        } else if (std::regex_match(line, m, item)) {
            f.items.push_back({json_unescape(m[1]), json_unescape(m[2]),
                               {std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), std::stod(m[6])},
                               m[7] == "true", json_unescape(m[8])});
        }
    }
    frame = std::move(f);
    return true;
}

// =================================================================================================
// Screenshots
// =================================================================================================

bool Image::load(const std::string &png_path) {
    int channels = 0;
    unsigned char *data = stbi_load(png_path.c_str(), &w, &h, &channels, 3);
    if (!data) return false;
    rgb.assign(data, data + (size_t)w * h * 3);
    stbi_image_free(data);
    return true;
}

bool Image::has_color(const Rect &r, uint8_t red, uint8_t green, uint8_t blue, int tolerance) const {
    for (int y = std::max(0, (int)r.y); y < std::min(h, (int)(r.y + r.h)); y++)
        for (int x = std::max(0, (int)r.x); x < std::min(w, (int)(r.x + r.w)); x++) {
            const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            if (std::abs(p[0] - red) <= tolerance && std::abs(p[1] - green) <= tolerance &&
                std::abs(p[2] - blue) <= tolerance)
                return true;
        }
    return false;
}

size_t Image::distinct_colors(const Rect &r) const {
    std::set<uint32_t> colors;
    for (int y = std::max(0, (int)r.y); y < std::min(h, (int)(r.y + r.h)); y++)
        for (int x = std::max(0, (int)r.x); x < std::min(w, (int)(r.x + r.w)); x++) {
            const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            colors.insert((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
        }
    return colors.size();
}

// =================================================================================================
// X server
// =================================================================================================

bool X_Server::start(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd_text = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t starter = getpid();
    pid = fork();
    if (pid == 0) {
        // Gone with the test binary, also when it aborts.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != starter) _exit(127);
        close(fds[0]);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
}

X_Server::~X_Server() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// =================================================================================================
// The session
// =================================================================================================

bool Gui_Session::open(const std::string &home_folder) {
    home = home_folder;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    output_dir = std::string(VESK_GUI_OUTPUT_DIR) + "/" + info->test_suite_name() + "." + info->name();
    // Emptied once per test: a second session of the same test keeps the first one's screenshots.
    static std::string emptied_output_dir;
    if (emptied_output_dir != output_dir) fs::remove_all(output_dir);
    emptied_output_dir = output_dir;
    fs::create_directories(output_dir);
    fs::create_directories(home);
    frame_path = output_dir + "/frame.json";
    if (!x.start(screen_width, screen_height)) return false;
    setenv("DISPLAY", x.display.c_str(), 1);
    return true;
}

bool Gui_Session::start(const std::vector<std::string> &args) {
    setenv("HOME", home.c_str(), 1);
    // Mesa's driver, unloaded when the window system ends, leaves its own allocations behind in a
    // module that is no longer mapped, which no suppression can name: leak checking is off for the
    // GUI process only; every other sanitizer check stays on.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (asan.empty() ? std::string("detect_leaks=0") : asan + ":detect_leaks=0").c_str(), 1);
    for (const std::string &assignment : extra_env) putenv(const_cast<char *>(assignment.c_str()));
    // A restarted GUI counts its frames from 0 again.
    frame = {};
    fs::remove(frame_path);
    std::vector<std::string> all = {"gui"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-test_frame_description", frame_path});
    process.dies_with_starter = true;
    return process.start(all, output_dir + "/vesk-gui-output.txt");
}

bool Gui_Session::wait_frame(const std::function<bool(const Frame &)> &done, double seconds) {
    int64_t seen = frame.number;
    return vesk_test::wait_until(
        [&] {
            Frame f;
            if (!parse_frame(vesk_test::read_file(frame_path), f) || f.number <= seen) return false;
            frame = std::move(f);
            seen = frame.number;
            return done(frame);
        },
        seconds);
}

bool Gui_Session::wait_window(const std::string &title, double seconds) {
    return wait_frame([&](const Frame &f) { return f.window(title) != nullptr; }, seconds);
}

bool Gui_Session::wait_no_window(const std::string &title, double seconds) {
    return wait_frame([&](const Frame &f) { return f.window(title) == nullptr; }, seconds);
}

bool Gui_Session::settle() {
    // The first new frame may have polled its events before this call; the second polled after.
    return wait_frame([](const Frame &) { return true; }) && wait_frame([](const Frame &) { return true; });
}

bool Gui_Session::press(const std::string &keys) {
    auto any = [](const Frame &) { return true; };
    std::vector<std::string> parts;
    for (size_t at = 0, plus = 0; at <= keys.size(); at = plus + 1) {
        plus = std::min(keys.find('+', at), keys.size());
        parts.push_back(keys.substr(at, plus - at));
    }
    for (const std::string &part : parts)
        if (!xdotool({"keydown", part}) || !wait_frame(any) || !wait_frame(any)) return false;
    for (size_t i = parts.size(); i-- > 0;)
        if (!xdotool({"keyup", parts[i]}) || !wait_frame(any)) return false;
    return true;
}

bool Gui_Session::press_until(const std::string &keys, const std::function<bool(const Frame &)> &done) {
    for (int attempt = 0; attempt < 3; attempt++) {
        if (!press(keys)) return false;
        if (wait_frame(done, 15)) return true;
    }
    return false;
}

bool Gui_Session::xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child > 0 && vesk_test::wait_exit_status(child) == 0;
}

bool Gui_Session::move_to(const Frame_Item &wanted) {
    // A window that just appeared may still be placed in its next frames: act on a settled one.
    // Rows share one id: the one meant is told apart by its text, while it still has it, and among
    // those alike (the check boxes of a table's rows) by its place.
    std::string id = wanted.id, window = wanted.window, text = wanted.text;
    Rect was = wanted.rect;
    if (!settle()) return false;
    const Frame_Item *found = nullptr;
    auto distance = [&](const Frame_Item &item) { return std::abs(item.rect.x - was.x) + std::abs(item.rect.y - was.y); };
    for (const Frame_Item &item : frame.items)
        if (item.id == id && item.window == window && item.text == text && (!found || distance(item) < distance(*found)))
            found = &item;
    if (!found) found = frame.item(id, window);
    if (!found) return false;
    Frame_Item item = *found;
    int x = (int)std::lround(frame.os_window.x + item.rect.x + item.rect.w / 2);
    int y = (int)std::lround(frame.os_window.y + item.rect.y + item.rect.h / 2);
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

bool Gui_Session::click(const Frame_Item &item, int button) {
    return move_to(item) && xdotool({"click", std::to_string(button)});
}

// The last window whose title starts with `title`.
static const Frame_Window *window_starting(const Frame &frame, const std::string &title) {
    const Frame_Window *found = nullptr;
    for (const Frame_Window &w : frame.windows)
        if (w.title.starts_with(title)) found = &w;
    return found;
}

bool Gui_Session::drag_window(const std::string &title, double to_x, double to_y) {
    if (!settle()) return false;
    const Frame_Window *found = window_starting(frame, title);
    if (!found) return false;
    // Grabbed on its title bar, left of the title's middle.
    int x = (int)(frame.os_window.x + found->rect.x + 30), y = (int)(frame.os_window.y + found->rect.y + 8);
    int dx = (int)(to_x - found->rect.x), dy = (int)(to_y - found->rect.y);
    auto any = [](const Frame &) { return true; };
    return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "mousedown", "1"}) && wait_frame(any) &&
           wait_frame(any) && xdotool({"mousemove", "--sync", std::to_string(x + dx), std::to_string(y + dy)}) &&
           wait_frame(any) && wait_frame(any) && xdotool({"mouseup", "1"}) && settle();
}

bool Gui_Session::move_window_right(const std::string &title) {
    if (!settle()) return false;
    const Frame_Window *found = window_starting(frame, title);
    if (!found) return false;
    return drag_window(title, frame.os_window.w - found->rect.w - 10, found->rect.y);
}

bool Gui_Session::open_go_to() {
    auto box = [](const Frame &f) { return f.item("##go-to-changelist", "Go To...") != nullptr; };
    for (int attempt = 0; attempt < 3; attempt++)
        if (press("ctrl+g") && wait_frame(box, 5)) return true;
    return false;
}

bool Gui_Session::go_to_changelist(const std::string &reference) {
    if (!open_go_to() || !xdotool({"type", "--delay", "40", reference})) return false;
    if (!wait_frame([&](const Frame &f) {
            const Frame_Item *item = f.item("##go-to-changelist", "Go To...");
            return item && item->text == reference;
        }))
        return false;
    return press("Return") && wait_no_window("Go To...");
}

std::string Gui_Session::choose_ws_cl_entry(const std::string &entry) {
    std::set<std::string> before;
    for (const Frame_Window &w : frame.windows) before.insert(w.title);
    auto new_window = [&](const Frame &f) {
        for (const Frame_Window &w : f.windows)
            if (w.title.find("###shelve-window-") != std::string::npos && !before.count(w.title)) return w.title;
        return std::string();
    };
    for (int attempt = 0; attempt < 3; attempt++) {
        if (!wait_frame([](const Frame &f) { return first_ws_cl_header(f) != nullptr; })) return "";
        if (!click(*first_ws_cl_header(frame), 3)) return "";
        if (wait_frame([&](const Frame &f) { return f.item(entry) != nullptr; }, 10) && click(*frame.item(entry)) &&
            wait_frame([&](const Frame &f) { return !new_window(f).empty(); }, 10))
            return new_window(frame);
        if (!press("Escape")) return "";
    }
    return "";
}

bool Gui_Session::click_until(const std::string &id, const std::string &window, int button,
                              const std::function<bool(const Frame &)> &done) {
    for (int attempt = 0; attempt < 3; attempt++) {
        const Frame_Item *item = frame.item(id, window);
        if (!item) return wait_frame(done);  // taken by the click before: its effect may be slow
        if (!click(*item, button)) return false;
        if (wait_frame(done, 15)) return true;
    }
    return false;
}

unsigned long Gui_Session::find_window(const std::string &title) {
    Display *display = XOpenDisplay(x.display.c_str());
    if (!display) return 0;
    unsigned long found = 0;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; i++) {
            char *name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (title == name) found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

bool Gui_Session::request_close() {
    // "Vesk" alone, or "Vesk - <email>:<project>:<branch> [<changelist>]" on a workspace.
    unsigned long window = find_window("Vesk");
    if (!window) {
        const Frame_Item *title = frame.item("window-title");
        if (title) window = find_window(title->text);
    }
    Display *display = XOpenDisplay(x.display.c_str());
    if (!display || !window) {
        if (display) XCloseDisplay(display);
        return false;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

bool Gui_Session::clipboard(std::string &text, double seconds) {
    Display *display = XOpenDisplay(x.display.c_str());
    if (!display) return false;
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom property = XInternAtom(display, "VESK_TEST_CLIPBOARD", False);
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    // The owner (the GUI) answers from its event loop: wait for its notification, bounded.
    bool answered = false, ok = false;
    vesk_test::wait_until(
        [&] {
            while (!answered && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != SelectionNotify) continue;
                answered = true;
                if (event.xselection.property == None) break;
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char *data = nullptr;
                if (XGetWindowProperty(display, window, property, 0, 1 << 24, False, AnyPropertyType, &type, &format,
                                       &count, &after, &data) == Success) {
                    text.assign(data ? (const char *)data : "", count);
                    ok = true;
                }
                if (data) XFree(data);
            }
            return answered;
        },
        seconds);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return ok;
}

std::string Gui_Session::screenshot(const std::string &name) {
    // The description is written before the frame is shown: two frames later it is on screen.
    settle();
    std::string path = output_dir + "/" + name + ".png";
    pid_t child = fork();
    if (child == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execlp("import", "import", "-window", "root", path.c_str(), (char *)nullptr);
        _exit(127);
    }
    if (child <= 0 || vesk_test::wait_exit_status(child) != 0 || !vesk_test::file_exists(path)) return {};
    return path;
}

Gui_Session::~Gui_Session() { process.kill_now(); }

}  // namespace gui_test
