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

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "Test_Cli.h"
#include "Test_Files.h"
#include "Test_Time.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace gui_test {

// =================================================================================================
// Frame descriptions
// =================================================================================================

const Frame_Window *Frame::window(const std::string &title) const {
    // Titles are compared whole, and the first match in the frame's order wins. The pointer leads
    // into this frame's own list.
    for (const Frame_Window &w : windows)
        if (w.title == title) return &w;
    return nullptr;
}

const Frame_Item *Frame::item(const std::string &id, const std::string &in_window) const {
    // An empty `in_window` accepts an item of any window. Otherwise the item must be in that
    // window or in one below it: "Login" accepts "Login" and "Login/fields", but not "Login2".
    for (const Frame_Item &i : items)
        if (i.id == id && (in_window.empty() || i.window == in_window || i.window.starts_with(in_window + "/")))
            return &i;
    return nullptr;
}

// Ready means logged in, with a reconcile line after the last sync line of the log. Each sync line
// clears `reconciled`, so sync, reconcile, sync is not ready until another reconcile line follows.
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

// Gives the whole title, "###" part included, because Frame::window finds a window only by its
// whole title. Empty when no such window is in the frame.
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
            // `i` stands on the u; four further is the last hex digit, and the loop's own step
            // then leaves the escape.
            i += 4;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Reads the description line by line: a head line, then one line for each window and item. The
// patterns fix the order of the fields, so they have to change together with the GUI's writer.
// `frame` is assigned only at the end, so a refused text leaves it as it was.
bool parse_frame(const std::string &json, Frame &frame) {
    // The GUI writes quotes and backslashes in strings as escapes: a string holds no quote.
    static const std::string STR = "\"([^\"]*)\"";
    static const std::string NUM = "(-?[0-9.e+-]+)";
    static const std::string RECT = "\"x\":" + NUM + ",\"y\":" + NUM + ",\"w\":" + NUM + ",\"h\":" + NUM;
    static const std::string BOOL = "(true|false)";
    // The groups are read by number below: 1 is the frame, 2 to 5 the rectangle, 6 the font scale,
    // 7 to 9 the pointer, 10 to 12 the modifiers and 13 the keys. A group added in the middle
    // shifts those after it.
    static const std::regex head("^\\{\"frame\":" + NUM + ",\"os_window\":\\{" + RECT + "\\},\"font_scale\":" + NUM +
                                 ",\"input\":\\{\"x\":" + NUM + ",\"y\":" + NUM + ",\"buttons\":" + NUM + ",\"ctrl\":" + BOOL +
                                 ",\"shift\":" + BOOL + ",\"alt\":" + BOOL + ",\"keys\":" + STR + "\\},$");
    // The loose end of the pattern takes the comma after an entry as well as the bracket that
    // closes the list after the last one.
    static const std::regex window("^,?\\{\"title\":" + STR + "," + RECT + "\\}[,\\]]*$");
    static const std::regex item("^,?\\{\"id\":" + STR + ",\"window\":" + STR + "," + RECT +
                                 ",\"enabled\":(true|false),\"text\":" + STR + "\\}[,\\]}]*$");
    // A text cut short while the GUI is still writing lacks this ending. It is refused here, and
    // wait_frame reads again.
    if (json.empty() || !json.ends_with("]}\n")) return false;
    Frame f;
    std::istringstream lines(json);
    std::string line;
    // The matches point into `line`, so the groups are read before the next getline overwrites it.
    std::smatch m;
    if (!std::getline(lines, line) || !std::regex_match(line, m, head)) return false;
    f.number = std::stoll(m[1]);
    f.os_window = {std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
    f.font_scale = std::stod(m[6]);
    f.input.x = std::stod(m[7]);
    f.input.y = std::stod(m[8]);
    f.input.buttons = (unsigned)std::stoul(m[9]);
    f.input.ctrl = m[10] == "true";
    f.input.shift = m[11] == "true";
    f.input.alt = m[12] == "true";
    std::string keys = m[13];
    // For "65,71" the comma is at 2, which gives 65, and `at` becomes 3. No comma follows, so the
    // end at 5 is used, which gives 71, and `at` becomes 6 and ends the loop. An empty text gives
    // no keys.
    for (size_t at = 0; at < keys.size();) {
        size_t comma = std::min(keys.find(',', at), keys.size());
        f.input.keys.push_back(std::stoi(keys.substr(at, comma - at)));
        at = comma + 1;
    }
    // Lines that match neither pattern are passed over without failing the parse.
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
    // The last argument asks for three channels whatever the picture holds, which the steps of 3
    // in the pixel lookups rely on. `channels` only receives the picture's own count.
    unsigned char *data = stbi_load(png_path.c_str(), &w, &h, &channels, 3);
    if (!data) return false;
    rgb.assign(data, data + (size_t)w * h * 3);
    stbi_image_free(data);
    return true;
}

bool Image::has_color(const Rect &r, uint8_t red, uint8_t green, uint8_t blue, int tolerance) const {
    // The rectangle is cut to the image, and its right and bottom ends are exclusive: x 10.6 with
    // w 5 covers columns 10 to 14. A rectangle wholly outside has no pixels and gives false.
    for (int y = std::max(0, (int)r.y); y < std::min(h, (int)(r.y + r.h)); y++)
        for (int x = std::max(0, (int)r.x); x < std::min(w, (int)(r.x + r.w)); x++) {
            const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            // The tolerance holds for each channel by itself: with 10, a red that is off by 11
            // fails even when green and blue match exactly.
            if (std::abs(p[0] - red) <= tolerance && std::abs(p[1] - green) <= tolerance &&
                std::abs(p[2] - blue) <= tolerance)
                return true;
        }
    return false;
}

// Counts exact colors within the same clipped area as has_color. A region of one flat color gives
// 1, and one outside the image gives 0.
size_t Image::distinct_colors(const Rect &r) const {
    std::set<uint32_t> colors;
    for (int y = std::max(0, (int)r.y); y < std::min(h, (int)(r.y + r.h)); y++)
        for (int x = std::max(0, (int)r.x); x < std::min(w, (int)(r.x + r.w)); x++) {
            const uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            // The three bytes are packed into one number, so 0x11, 0x22, 0x33 becomes 0x112233 and
            // two pixels are equal only when all their channels are.
            colors.insert((uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]);
        }
    return colors.size();
}

// =================================================================================================
// X server
// =================================================================================================

bool X_Server::start(int width, int height) {
    // The pipe carries the display number back: Xvfb gets the write end's number through
    // -displayfd, picks a free display itself and writes which one it took. Sessions running side
    // by side therefore need no agreed numbers.
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd_text = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Taken before the fork, so that the child can tell whether its parent died before the death
    // signal was set up; getppid would then give another process.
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
        // -noreset keeps the server from resetting when its last client leaves, which happens here
        // whenever a short-lived tool is the only one connected.
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", (char *)nullptr);
        _exit(127);
    }
    // With the parent's copy of the write end closed, a server that exits early shows up as the
    // end of the pipe, and the loop below stops without waiting out its time.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    // The time limit starts anew for each byte. The loop ends at the newline, at the end of the
    // pipe or when the limit passes.
    while (poll(&p, 1, vesk_test::scaled_milliseconds(30000)) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    // No digit came, so the start failed. A child that was forked still has its pid kept, and the
    // destructor ends and reaps it.
    if (number.empty()) return false;
    display = ":" + number;
    return true;
}

X_Server::~X_Server() {
    // Covers a server that was not started and a failed fork. With -1, kill would signal every
    // process it is allowed to, and with 0 its own process group.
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
    // Must be called while a test runs, since the output folder is named after the current test
    // and there is no test info outside one.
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
    // Set in the test's own process, so the GUI, xdotool and import inherit it. With two sessions
    // open, children started from then on use the server of the one opened last.
    setenv("DISPLAY", x.display.c_str(), 1);
    return true;
}

bool Gui_Session::start(const std::vector<std::string> &args) {
    setenv("HOME", home.c_str(), 1);
    // Mesa's driver, unloaded when the window system ends, leaves its own allocations behind in a
    // module that is no longer mapped, which no suppression can name: leak checking is off for the
    // GUI process only; every other sanitizer check stays on.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    // Options already set are kept and this one is added after a colon, so "a=1" becomes
    // "a=1:detect_leaks=0".
    setenv("ASAN_OPTIONS", (asan.empty() ? std::string("detect_leaks=0") : asan + ":detect_leaks=0").c_str(), 1);
    for (const std::string &assignment : extra_env) putenv(const_cast<char *>(assignment.c_str()));
    // A restarted GUI counts its frames from 0 again.
    frame = {};
    // The description of an earlier run has to go too: with the count reset, wait_frame could take
    // it for a new frame.
    fs::remove(frame_path);
    std::vector<std::string> all = {"gui"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-test_frame_description", frame_path});
    process.dies_with_starter = true;
    return process.start(all, output_dir + "/vesk-gui-output.txt");
}

bool Gui_Session::wait_frame(const std::function<bool(const Frame &)> &done, double seconds) {
    // Only a frame newer than the one held is judged, even if the held one already meets the
    // condition. With 41 held, reading 41 again means more polling, while 44 is judged and 42 and
    // 43 are passed over. A `done` must therefore test something that lasts, not something shown
    // for one frame.
    int64_t seen = frame.number;
    return vesk_test::wait_until(
        [&] {
            Frame f;
            if (!parse_frame(vesk_test::read_file(frame_path), f) || f.number <= seen) return false;
            // Stored before it is judged, so after a timeout the session holds the last frame
            // read, ready for a failure message. Pointers to items or windows of the frame held
            // before are invalid from here on.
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

// The GLFW key code of an xdotool key name, or of a modifier's left key; -1 for one not named here.
static int glfw_key_code(const std::string &name) {
    static const std::pair<const char *, int> named[] = {
        {"Return", 257}, {"Escape", 256}, {"Tab", 258}, {"BackSpace", 259}, {"Delete", 261}, {"Right", 262},
        {"Left", 263},   {"Down", 264},   {"Up", 265},  {"Page_Up", 266},   {"Page_Down", 267}, {"Home", 268},
        {"End", 269},    {"space", 32},   {"ctrl", 341}, {"shift", 340},    {"alt", 342},       {"KP_Enter", 335},
    };
    for (const auto &[key_name, code] : named)
        if (name == key_name) return code;
    // GLFW names a letter key by its capital, so "g" and "G" both give 71.
    if (name.size() == 1 && std::isalpha((unsigned char)name[0])) return std::toupper((unsigned char)name[0]);
    if (name.size() == 1 && std::isdigit((unsigned char)name[0])) return name[0];
    // F1 is 290, so F5 gives 289 + 5 = 294. "F" alone has been taken as the letter above.
    if (name.size() >= 2 && name[0] == 'F' && std::isdigit((unsigned char)name[1])) return 289 + std::stoi(name.substr(1));
    return -1;
}

bool Frame_Input::holds(int key) const {
    // The frame reports the modifiers as flags of their own, so these three codes are answered
    // from the flags and not from the key list.
    if (key == 341) return ctrl;
    if (key == 340) return shift;
    if (key == 342) return alt;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool Gui_Session::press(const std::string &keys) {
    std::vector<std::string> parts;
    // "ctrl+g" is cut at 4 into "ctrl" and, from 5, "g"; `at` is then 7, past the size of 6, and
    // the loop ends. An empty text or a trailing plus gives an empty part, which has no key code
    // and fails below.
    for (size_t at = 0, plus = 0; at <= keys.size(); at = plus + 1) {
        plus = std::min(keys.find('+', at), keys.size());
        parts.push_back(keys.substr(at, plus - at));
    }
    // Each key must be seen down by a frame before the next one is sent, so the modifier is
    // already held when the letter arrives.
    for (const std::string &part : parts) {
        int code = glfw_key_code(part);
        if (code < 0) {
            ADD_FAILURE() << "no key code for " << part;
            return false;
        }
        if (!xdotool({"keydown", part}) || !wait_frame([&](const Frame &f) { return f.input.holds(code); })) return false;
    }
    // Released in reverse order, the letter before its modifier. The test comes before the
    // decrement, so the unsigned index runs from the last part to 0 without wrapping.
    for (size_t i = parts.size(); i-- > 0;) {
        int code = glfw_key_code(parts[i]);
        if (!xdotool({"keyup", parts[i]}) || !wait_frame([&](const Frame &f) { return !f.input.holds(code); })) return false;
    }
    return true;
}

bool Gui_Session::press_then(const std::string &keys, const std::function<bool(const Frame &)> &done) {
    // `done` is judged only on frames after the last key was seen released. What shows only while
    // the keys are down is missed.
    return press(keys) && wait_frame(done);
}

bool Gui_Session::xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of `all`, which must not change until exec. No shell is
    // involved, so typed text needs no quoting.
    for (std::string &s : all) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // True only when xdotool ran and exited with 0; the child's 127 for a failed exec counts as a
    // failure like any other.
    return child > 0 && vesk_test::wait_exit_status(child) == 0;
}

// The item of the frame that is the one meant: rows share one id, so it is told apart by its text
// while it still has it, and among those alike (the check boxes of a table's rows) by its place.
static const Frame_Item *find_meant(const Frame &frame, const Frame_Item &wanted) {
    // Among items alike in id, window and text the nearest wins: with 100 wanted, a row at 90
    // beats one at 130. If the text has changed meanwhile, the first item with the id in that
    // window is taken.
    const Frame_Item *found = nullptr;
    auto distance = [&](const Frame_Item &item) {
        return std::abs(item.rect.x - wanted.rect.x) + std::abs(item.rect.y - wanted.rect.y);
    };
    for (const Frame_Item &item : frame.items)
        if (item.id == wanted.id && item.window == wanted.window && item.text == wanted.text &&
            (!found || distance(item) < distance(*found)))
            found = &item;
    return found ? found : frame.item(wanted.id, wanted.window);
}

bool Gui_Session::move_to(const Frame_Item &wanted, double offset_x) {
    // Copied because `wanted` often refers to an item of the session's own frame, which the waits
    // below replace.
    Frame_Item target = wanted;
    // A window that just appeared may still be placed in its next frames: the pointer follows the
    // item until a frame draws it under the pointer, with the pointer seen there.
    for (int moves = 0; moves < 20; moves++) {
        const Frame_Item *found = find_meant(frame, target);
        // A submenu's entry is drawn as an item only while its menu is closed: the pointer over it
        // opened it, and stays where the entry was.
        if (!found) return moves > 0;
        target = *found;
        // A negative offset means the middle of the item; otherwise it counts from the left edge.
        // The result is rounded because the pointer moves by whole pixels: x 100 with width 51
        // gives 125.5, so 126.
        double x = std::round(target.rect.x + (offset_x >= 0 ? offset_x : target.rect.w / 2));
        double y = std::round(target.rect.y + target.rect.h / 2);
        auto seen_at = [&](const Frame &f) { return std::abs(f.input.x - x) <= 1 && std::abs(f.input.y - y) <= 1; };
        // The item's place and the pointer come from the same frame here, which shows that the
        // item was drawn where the pointer was.
        if (seen_at(frame)) return true;
        // Item places are relative to the GUI's window and xdotool wants screen places, so the
        // window's own position is added.
        if (!xdotool({"mousemove", "--sync", std::to_string((int)(frame.os_window.x + x)),
                      std::to_string((int)(frame.os_window.y + y))}) ||
            !wait_frame(seen_at))
            return false;
    }
    return false;
}

bool Gui_Session::button(int button, bool down) {
    // From 4 on these are wheel steps, with no held state for a frame to show. A whole click is
    // sent whatever `down` says, and two new frames stand in for the check.
    if (button >= 4) return xdotool({"click", std::to_string(button)}) && settle();
    // The frame's bits are in another order than the X buttons: left is 1 in both, right is X
    // button 3 but bit 2, and middle is X button 2 but bit 4.
    unsigned bit = button == 1 ? 1u : button == 3 ? 2u : 4u;
    // Waiting for a frame to show each change keeps the press and the release from landing in one
    // frame.
    return xdotool({down ? "mousedown" : "mouseup", std::to_string(button)}) &&
           wait_frame([&](const Frame &f) { return ((f.input.buttons & bit) != 0) == down; });
}

// Goes to a fixed place in the GUI's window and, unlike move_to, follows no item. It needs a new
// frame even when the pointer is already there.
bool Gui_Session::pointer_to(double x, double y) {
    x = std::round(x);
    y = std::round(y);
    return xdotool({"mousemove", "--sync", std::to_string((int)(frame.os_window.x + x)),
                    std::to_string((int)(frame.os_window.y + y))}) &&
           wait_frame([&](const Frame &f) { return std::abs(f.input.x - x) <= 1 && std::abs(f.input.y - y) <= 1; });
}

bool Gui_Session::click_at(double x, double y, int button_number) {
    return pointer_to(x, y) && button(button_number, true) && button(button_number, false);
}

bool Gui_Session::click(const Frame_Item &item, int button_number, double offset_x) {
    if (!move_to(item, offset_x)) return false;
    if (button_number >= 4) return this->button(button_number, true);
    return this->button(button_number, true) && this->button(button_number, false);
}

// The last window whose title starts with `title`.
static const Frame_Window *window_starting(const Frame &frame, const std::string &title) {
    const Frame_Window *found = nullptr;
    for (const Frame_Window &w : frame.windows)
        if (w.title.starts_with(title)) found = &w;
    return found;
}

bool Gui_Session::drag_scrollbar_to_end(Rect region) {
    // Takes the bar 5 pixels from the right edge and 8 below the top, so the region must be
    // unscrolled for the grab to meet the thumb. The drag goes 200 past the bottom to reach the
    // end whatever the thumb's length, but stops at the window's last row so that the pointer
    // stays inside.
    double x = region.x + region.w - 5;
    double top = region.y + 8;
    double bottom = std::min(region.y + region.h + 200, frame.os_window.h - 1);
    return pointer_to(x, top) && button(1, true) && pointer_to(x, bottom) && button(1, false);
}

bool Gui_Session::drag_window_scrollbar_to_end(const std::string &title) {
    const Frame_Window *window = frame.window(title);
    if (!window) return false;
    // A copy, cut by 30 pixels at the top so that the grab misses the title bar: a window at y 50
    // is grabbed at 50 + 30 + 8 = 88.
    Rect below_title = window->rect;
    below_title.y += 30;
    below_title.h -= 30;
    return drag_scrollbar_to_end(below_title);
}

bool Gui_Session::drag_window(const std::string &title, double to_x, double to_y) {
    // Brings in fresh frames first, since the window may have moved since the last one read.
    if (!settle()) return false;
    const Frame_Window *found = window_starting(frame, title);
    if (!found) return false;
    // Grabbed on its title bar, left of the title's middle; each step seen by a frame.
    double x = found->rect.x + 30, y = found->rect.y + 8;
    // Worked out before the first move, because `found` does not outlive the next frame. A window
    // at x 100 sent to 400 has dx 300, and the pointer goes from 130 to 430.
    double dx = to_x - found->rect.x, dy = to_y - found->rect.y;
    return pointer_to(x, y) && button(1, true) && pointer_to(x + dx, y + dy) && button(1, false) && settle();
}

bool Gui_Session::move_window_right(const std::string &title) {
    if (!settle()) return false;
    const Frame_Window *found = window_starting(frame, title);
    if (!found) return false;
    // Leaves 10 pixels free at the right: a window 400 wide in a 1280 wide GUI goes to x 870. The
    // height stays as it was.
    return drag_window(title, frame.os_window.w - found->rect.w - 10, found->rect.y);
}

bool Gui_Session::open_go_to() {
    return press_then("ctrl+g", [](const Frame &f) { return f.item("##go-to-changelist", "Go To...") != nullptr; });
}

bool Gui_Session::go_to_changelist(const std::string &reference) {
    if (!open_go_to() || !xdotool({"type", "--delay", "40", reference})) return false;
    // Return waits until the field shows the whole reference; pressed sooner, it could act on only
    // part of the typed text.
    if (!wait_frame([&](const Frame &f) {
            const Frame_Item *item = f.item("##go-to-changelist", "Go To...");
            return item && item->text == reference;
        }))
        return false;
    return press("Return") && wait_no_window("Go To...");
}

std::string Gui_Session::choose_ws_cl_entry(const std::string &entry) {
    // Titles already open are remembered, so a shelve window from an earlier choice is not
    // mistaken for the one this entry opens.
    std::set<std::string> before;
    for (const Frame_Window &w : frame.windows) before.insert(w.title);
    auto new_window = [&](const Frame &f) {
        for (const Frame_Window &w : f.windows)
            if (w.title.find("###shelve-window-") != std::string::npos && !before.count(w.title)) return w.title;
        return std::string();
    };
    if (!wait_frame([](const Frame &f) { return first_ws_cl_header(f) != nullptr; })) return "";
    // The wait above ended on this very frame, so the header is there. Button 3 opens its menu,
    // and the entry is clicked once a frame shows it.
    if (!click(*first_ws_cl_header(frame), 3)) return "";
    if (!wait_frame([&](const Frame &f) { return f.item(entry) != nullptr; }) || !click(*frame.item(entry)) ||
        !wait_frame([&](const Frame &f) { return !new_window(f).empty(); }))
        return "";
    return new_window(frame);
}

bool Gui_Session::click_then(const std::string &id, const std::string &window, int button,
                             const std::function<bool(const Frame &)> &done) {
    // Looks only in the frame already held and does not wait for the item. A missing item is
    // reported by name, while a condition that is not met in time just gives false.
    const Frame_Item *item = frame.item(id, window);
    if (!item) {
        ADD_FAILURE() << "no item " << id << " in the last frame";
        return false;
    }
    return click(*item, button) && wait_frame(done);
}

// Opens a connection of its own and gives 0 when the display cannot be opened or no title matches
// exactly.
unsigned long Gui_Session::find_window(const std::string &title) {
    Display *display = XOpenDisplay(x.display.c_str());
    if (!display) return 0;
    unsigned long found = 0;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        // Only direct children of the root are compared. A window manager could put its own frame
        // window in between, but X_Server starts none.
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
    // The title changes once a workspace is open, so the second attempt uses the title the GUI
    // reported in its last frame.
    if (!window) {
        const Frame_Item *title = frame.item("window-title");
        if (title) window = find_window(title->text);
    }
    Display *display = XOpenDisplay(x.display.c_str());
    if (!display || !window) {
        if (display) XCloseDisplay(display);
        return false;
    }
    // This is the message a window manager sends for the close button: the program is asked to
    // close and decides itself. Format 32 means the data is read as longs, with the protocol first
    // and the time second.
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Makes sure the server has handled the event before the connection goes. A true result says
    // it was sent, not that the GUI has closed.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

bool Gui_Session::clipboard(std::string &text, double seconds) {
    Display *display = XOpenDisplay(x.display.c_str());
    if (!display) return false;
    // Never mapped, so it does not show on the screen; it only gives the owner of the clipboard a
    // window on which to leave its answer as a property.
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
            // XNextEvent blocks on an empty queue, so XPending is asked first, and the time limit
            // stays with wait_until.
            while (!answered && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != SelectionNotify) continue;
                answered = true;
                // None means that nobody owns the clipboard or that the owner could not give text.
                // The wait ends at once, `text` stays as it was and the result is false.
                if (event.xselection.property == None) break;
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char *data = nullptr;
                // The length counts units of four bytes, so 1 << 24 allows 64 MiB.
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
        // The global open has to be named with ::, since the session's own member of that name
        // would be found first.
        int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // The root window is captured, so the picture shows the whole virtual screen of DISPLAY
        // and not just one window.
        execlp("import", "import", "-window", "root", path.c_str(), (char *)nullptr);
        _exit(127);
    }
    // Any failure gives an empty path, and the caller decides whether that matters to the test.
    if (child <= 0 || vesk_test::wait_exit_status(child) != 0 || !vesk_test::file_exists(path)) return {};
    return path;
}

// The body runs before the members are destroyed, so the GUI is killed while its X server is still
// up.
Gui_Session::~Gui_Session() { process.kill_now(); }

}  // namespace gui_test
