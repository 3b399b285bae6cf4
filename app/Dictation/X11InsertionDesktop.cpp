/*
 * Gets text into other X11 applications over two channels: Qt's clipboard carries the text, and a
 * separate Xlib connection inspects the focused window and fakes key chords through XTest. The
 * window lookups start at focusedWindow() and climb towards the root until an ancestor carries the
 * wanted property. Pasting relies on the Qt event loop running during waits, because this process
 * owns the clipboard data and must answer the target's request for it. Without a display the
 * window lookups give nothing and key posting is refused, while the clipboard methods do not
 * depend on that connection.
 */
#include "app/Dictation/X11InsertionDesktop.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QObject>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <filesystem>
#include <system_error>

namespace orvanta {

struct X11InsertionDesktop::State {
    // Null when no X server could be opened; the methods that use it check first.
    Display* display = nullptr;
    bool xtest = false;
    // Counts dataChanged signals, our own clipboard writes included, so only the difference
    // between two readings means something.
    std::uint64_t changes = 0;
    // Receiver of the clipboard signal and of runLater's timers. Declared last, it is destroyed
    // first, which cuts both off before the counter goes away.
    QObject context;
};

X11InsertionDesktop::X11InsertionDesktop() : state_(std::make_unique<State>()) {
    state_->display = XOpenDisplay(nullptr);
    if (state_->display) {
        int event = 0, error = 0, major = 0, minor = 0;
        state_->xtest = XTestQueryExtension(state_->display, &event, &error, &major, &minor) != 0;
    }
    if (auto* clipboard = QGuiApplication::clipboard()) {
        QObject::connect(clipboard, &QClipboard::dataChanged, &state_->context, [state = state_.get()] { ++state->changes; });
    }
}

X11InsertionDesktop::~X11InsertionDesktop() {
    if (state_->display) XCloseDisplay(state_->display);
}

unsigned long X11InsertionDesktop::focusedWindow() {
    Display* display = state_->display;
    if (!display) return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot is a special value and not a window id, so it has to be resolved before anyone
    // queries it as a window.
    if (focus == PointerRoot) {
        // No window manager set a focus: keys go to the window under the pointer.
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask)) return 0;
        // Over the bare root window there is no child, and the result reads as no focus.
        focus = child;
    }
    return focus == None ? 0 : focus;
}

std::optional<pid_t> X11InsertionDesktop::focusedProcess() {
    Display* display = state_->display;
    if (!display) return std::nullopt;
    Window focus = focusedWindow();
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    // The focus often sits on a child of the top-level window that carries the pid.
    for (int depth = 0; focus != 0 && depth < 16; ++depth) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // A missing property still returns Success, with a count of 0, so the type of success
        // alone proves nothing; count and format decide.
        if (XGetWindowProperty(display, focus, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && count == 1 && format == 32) {
            // Xlib hands out format 32 items as unsigned long, even where that is 64 bits wide.
            const auto pid = *reinterpret_cast<unsigned long*>(data);
            XFree(data);
            return static_cast<pid_t>(pid);
        }
        if (data) XFree(data);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, focus, &root, &parent, &children, &childCount)) break;
        if (children) XFree(children);
        // The climb ends below the root window, whose properties do not belong to one application.
        if (parent == root) break;
        focus = parent;
    }
    return std::nullopt;
}

// Resolves the process's executable link, so a link to /usr/bin/foo gives "foo". A process that
// has exited, or whose link may not be read, gives none.
std::optional<std::string> X11InsertionDesktop::focusedApplication() {
    const std::optional<pid_t> pid = focusedProcess();
    if (!pid) return std::nullopt;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
    if (error) return std::nullopt;
    return exe.filename().string();
}

std::optional<WindowClass> X11InsertionDesktop::focusedWindowClass() {
    Display* display = state_->display;
    if (!display) return std::nullopt;
    Window window = focusedWindow();
    // The class sits on the top-level window; the focus may be a child of it.
    for (int depth = 0; window != 0 && depth < 16; ++depth) {
        XClassHint hint{nullptr, nullptr};
        if (XGetClassHint(display, window, &hint)) {
            // The strings are copied here, since Xlib's two buffers are freed right after.
            WindowClass found{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            // A hint with both parts empty counts as no class, and the climb goes on.
            if (!found.instance.empty() || !found.name.empty()) return found;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &childCount)) break;
        if (children) XFree(children);
        // The parent is 0 when the window is the root itself.
        if (parent == root || parent == 0) break;
        window = parent;
    }
    return std::nullopt;
}

// Copies the bytes of each format at once, because the mime data belongs to the clipboard and does
// not outlast its next change. Formats with null data are skipped. An empty snapshot makes
// restoreClipboard clear the clipboard.
ClipboardSnapshot X11InsertionDesktop::snapshotClipboard() {
    ClipboardSnapshot snapshot;
    auto* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return snapshot;
    ClipboardItem item;
    for (const QString& format : data->formats()) {
        const QByteArray bytes = data->data(format);
        if (!bytes.isNull()) item.emplace_back(format.toStdString(), bytes.toStdString());
    }
    if (!item.empty()) snapshot.push_back(std::move(item));
    return snapshot;
}

namespace {

// The caller must pass the result to QClipboard::setMimeData, which takes ownership; nothing here
// frees it.
QMimeData* sensitiveText(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    data->setData(QString::fromUtf8(SensitiveClipboard::concealed.data(), static_cast<int>(SensitiveClipboard::concealed.size())), {});
    data->setData(QString::fromUtf8(SensitiveClipboard::transient.data(), static_cast<int>(SensitiveClipboard::transient.size())), {});
    return data;
}

}  // namespace

bool X11InsertionDesktop::writeSensitiveText(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setMimeData(sensitiveText(text));
    return true;
}

// Writes the primary selection only. The ordinary clipboard and its change count stay as they are,
// since dataChanged does not report the selection.
bool X11InsertionDesktop::writeSelection(const std::string& text) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection()) return false;
    clipboard->setMimeData(sensitiveText(text), QClipboard::Selection);
    return true;
}

void X11InsertionDesktop::restoreClipboard(const ClipboardSnapshot& snapshot) {
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    if (snapshot.empty()) {
        clipboard->clear();
        return;
    }
    // The X clipboard holds one item: the first one, with all its types.
    auto* data = new QMimeData;
    for (const auto& [type, bytes] : snapshot.front())
        data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    clipboard->setMimeData(data);
}

// None means the clipboard offers no text format, which is different from an empty text.
std::optional<std::string> X11InsertionDesktop::clipboardText() {
    auto* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

std::uint64_t X11InsertionDesktop::clipboardChangeCount() { return state_->changes; }

bool X11InsertionDesktop::canPostKeys() { return state_->display != nullptr && state_->xtest; }

// Reads the modifier mask that comes with the pointer position. Caps Lock is left out because it
// stays on with no key held: Caps Lock alone (mask 2) gives false, Caps Lock with Control (2 + 4 =
// 6) gives true.
bool X11InsertionDesktop::modifiersHeld() {
    if (!state_->display) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(state_->display, DefaultRootWindow(state_->display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return (mask & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Mod5Mask)) != 0;
}

// Tests for a grab by trying one: success means no other client had the keyboard, and it is given
// back at once. Failures other than the two below count as not grabbed.
bool X11InsertionDesktop::keyboardGrabbedElsewhere() {
    Display* display = state_->display;
    if (!display) return false;
    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    // Makes the server process the ungrab before we return; left in Xlib's buffer, our own grab
    // could still catch the next keys.
    XSync(display, False);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

bool X11InsertionDesktop::postPaste(PasteKeys keys) {
    switch (keys) {
    case PasteKeys::controlV: return postChord(XK_v, true, false);
    case PasteKeys::controlShiftV: return postChord(XK_v, true, true);
    case PasteKeys::shiftInsert: return postChord(XK_Insert, false, true);
    }
    return false;
}

// Terminals use Control+C to interrupt a program, so copying there takes Shift as well.
bool X11InsertionDesktop::postCopy(bool terminal) { return postChord(XK_c, true, terminal); }

// Presses the modifiers, then the key, and releases in the reverse order, so the key goes down and
// up with its modifiers held. The result covers the presses only and does not tell whether the
// target acted on them.
bool X11InsertionDesktop::postChord(unsigned long keysym, bool withControl, bool withShift) {
    Display* display = state_->display;
    if (!canPostKeys()) return false;
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
    // A keysym the current layout lacks has keycode 0. Refusing before the first press avoids
    // sending half a chord.
    if (key == 0 || (withControl && control == 0) || (withShift && shift == 0)) return false;
    bool sent = true;
    // The call stands left of && so that it runs even after an earlier press failed.
    if (withControl) sent = XTestFakeKeyEvent(display, control, True, CurrentTime) != 0 && sent;
    if (withShift) sent = XTestFakeKeyEvent(display, shift, True, CurrentTime) != 0 && sent;
    sent = XTestFakeKeyEvent(display, key, True, CurrentTime) != 0 && sent;
    // Without the flush the presses would sit in Xlib's buffer during the wait and could go out
    // together with the releases.
    XFlush(display);
    sleepFor(std::chrono::milliseconds(15));
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    if (withShift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    if (withControl) XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
    return sent;
}

// processEvents can return before its time limit, so the loop asks again until the duration has
// passed. Other handlers of this thread may run before this returns.
void X11InsertionDesktop::sleepFor(std::chrono::milliseconds duration) {
    // Keep serving the event loop: the target asks us for the clipboard meanwhile.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(duration.count() - timer.elapsed()));
}

// The work is dropped if this object is destroyed before the delay ends.
void X11InsertionDesktop::runLater(std::chrono::milliseconds delay, std::function<void()> work) {
    QTimer::singleShot(static_cast<int>(delay.count()), &state_->context, std::move(work));
}

}  // namespace orvanta
