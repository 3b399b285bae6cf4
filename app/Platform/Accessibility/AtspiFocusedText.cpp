/*
 * Finds the focused text field of one process in the desktop's accessibility tree and returns the
 * text just before its caret. The connection to the accessibility bus is made at the first lookup
 * and kept for later ones. Each lookup lists the registered applications, picks those whose bus
 * connection belongs to the wanted process, and walks their showing objects depth first. Tree
 * requests go through Search::call, which charges them to one deadline and one counter, so a slow
 * or huge tree ends in no answer.
 */
#include "app/Platform/Accessibility/AtspiFocusedText.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace orvanta::platform::accessibility {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
// Limits one blocking call. The search deadline is tested before a call and not during it, so a
// call started at 599 ms may last until about 849 ms.
constexpr int kCallTimeoutMs = 250;
// A whole search gives up after this: the paste waits for it.
constexpr auto kSearchBudget = std::chrono::milliseconds(600);
// Objects looked at in one application before giving up on a huge tree.
constexpr int kMaxNodes = 400;

// State bits of the accessibility protocol (AtspiStateType).
constexpr unsigned kEditable = 7;
constexpr unsigned kFocused = 12;
constexpr unsigned kShowing = 25;

// An accessible object's address. The path means something only together with the bus name, since
// two applications can use the same path.
struct Ref {
    QString service;
    QDBusObjectPath path;
};

// Numbers the instances to keep their connection names apart. Qt holds connections in a
// process-wide table by name, so instances with equal names would share a connection and close it
// under each other.
std::atomic<int> connectionCount{0};

// The requests and the budget of a single lookup; a new one is made each time so that the count
// starts at zero.
class Search {
public:
    Search(QDBusConnection bus, std::chrono::steady_clock::time_point deadline)
        : bus_(std::move(bus)), deadline_(deadline) {}

    bool expired() const { return std::chrono::steady_clock::now() > deadline_ || nodes_ >= kMaxNodes; }

    // Errors, timeouts and replies without arguments all become none, so callers may take the
    // first argument of a reply unchecked.
    std::optional<QDBusMessage> call(const Ref& ref, const QString& interface, const QString& method,
                                     const QList<QVariant>& arguments = {}) {
        if (expired()) return std::nullopt;
        // Requests are what is counted: a showing object without the focus costs two, GetState and
        // GetChildren, so 400 covers about 200 of them.
        ++nodes_;
        QDBusMessage message = QDBusMessage::createMethodCall(ref.service, ref.path.path(), interface, method);
        message.setArguments(arguments);
        QDBusMessage reply = bus_.call(message, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply;
    }

    std::vector<Ref> children(const Ref& ref) {
        std::vector<Ref> found;
        const auto reply = call(ref, kAccessible, QStringLiteral("GetChildren"));
        if (!reply) return found;
        const QVariant value = reply->arguments().first();
        // Qt leaves an array of structures packed in a QDBusArgument. Any other type is treated as
        // no children.
        if (value.userType() != qMetaTypeId<QDBusArgument>()) return found;
        // Must be const: that selects the reading overloads of beginArray and beginStructure,
        // while the non-const ones write.
        const QDBusArgument array = value.value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            Ref child;
            array.beginStructure();
            array >> child.service >> child.path;
            array.endStructure();
            found.push_back(std::move(child));
        }
        array.endArray();
        return found;
    }

    // Joins the 32-bit state words, low word first, into one number: bit 12 comes from the first
    // word, bit 33 would be bit 1 of the second. Further words are ignored, as they would not fit.
    std::optional<std::uint64_t> state(const Ref& ref) {
        const auto reply = call(ref, kAccessible, QStringLiteral("GetState"));
        if (!reply) return std::nullopt;
        const QVariant value = reply->arguments().first();
        if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
        const QList<uint> words = qdbus_cast<QList<uint>>(value.value<QDBusArgument>());
        std::uint64_t bits = 0;
        for (qsizetype i = 0; i < std::min<qsizetype>(words.size(), 2); ++i)
            bits |= static_cast<std::uint64_t>(words[i]) << (32 * i);
        return bits;
    }

    bool hasText(const Ref& ref) {
        const auto reply = call(ref, kAccessible, QStringLiteral("GetInterfaces"));
        return reply && reply->arguments().first().toStringList().contains(kText);
    }

    // Asks for the caret first, then for at most kTail characters ending there: caret 100 reads 36
    // to 100, caret 10 reads 0 to 10.
    std::optional<std::string> textBeforeCaret(const Ref& ref) {
        const auto caretReply = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                     {kText, QStringLiteral("CaretOffset")});
        if (!caretReply) return std::nullopt;
        QVariant caretValue = caretReply->arguments().first();
        // Properties.Get wraps its value in a variant, which has to come off before the conversion
        // to a number.
        if (caretValue.userType() == qMetaTypeId<QDBusVariant>()) caretValue = caretValue.value<QDBusVariant>().variant();
        bool ok = false;
        const int caret = caretValue.toInt(&ok);
        // A negative caret must stop here: GetText takes an end of -1 as the end of the whole
        // text.
        if (!ok || caret < 0) return std::nullopt;
        const auto textReply = call(ref, kText, QStringLiteral("GetText"),
                                    {std::max(0, caret - AtspiFocusedText::kTail), caret});
        if (!textReply) return std::nullopt;
        return textReply->arguments().first().toString().toStdString();
    }

    // The focused object under `root`, looked for through what is showing.
    // Set `found` once a focused object is met, text field or not.
    std::optional<std::string> focusedText(const Ref& root, bool& found) {
        std::vector<Ref> pending = children(root);
        // The vector is a stack read from its back, so children go in reversed to be visited in
        // order. With children A and B, A is popped first and everything under A comes before B.
        std::reverse(pending.begin(), pending.end());
        while (!pending.empty() && !expired()) {
            const Ref node = std::move(pending.back());
            pending.pop_back();
            const auto bits = state(node);
            // Skipping an object skips all that lies under it, which keeps hidden pages and closed
            // menus from using up the budget.
            if (!bits || !(*bits & (1ull << kShowing))) continue;
            if (*bits & (1ull << kFocused)) {
                // Tells the caller that the focus was met, so that a none from here is the final
                // answer and no other application is tried.
                found = true;
                if (!(*bits & (1ull << kEditable)) || !hasText(node)) return std::nullopt;
                return textBeforeCaret(node);
            }
            std::vector<Ref> below = children(node);
            pending.insert(pending.end(), below.rbegin(), below.rend());
        }
        return std::nullopt;
    }

private:
    QDBusConnection bus_;
    std::chrono::steady_clock::time_point deadline_;
    int nodes_ = 0;
};

}  // namespace

struct AtspiFocusedText::State {
    std::mutex lock;
    std::string sessionAddress;
    QString sessionName, accessName;
    std::optional<QDBusConnection> accessBus;
};

// Only prepares the names; no bus is contacted until the first lookup.
AtspiFocusedText::AtspiFocusedText(std::string sessionBusAddress) : state_(std::make_unique<State>()) {
    const int id = connectionCount.fetch_add(1);
    state_->sessionAddress = std::move(sessionBusAddress);
    state_->sessionName = QStringLiteral("orvanta-a11y-session-%1").arg(id);
    state_->accessName = QStringLiteral("orvanta-a11y-%1").arg(id);
}

AtspiFocusedText::~AtspiFocusedText() {
    // Closes only a session connection opened under our own name. The process-wide sessionBus() is
    // shared and stays open.
    if (!state_->sessionAddress.empty()) QDBusConnection::disconnectFromBus(state_->sessionName);
    if (state_->accessBus) QDBusConnection::disconnectFromBus(state_->accessName);
}

std::optional<std::string> AtspiFocusedText::textBeforeCaret(pid_t pid) {
    // Held for the whole lookup, so lookups run one at a time. The deadline starts after the lock
    // is taken, and time spent waiting for it is not charged to the search.
    std::lock_guard guard(state_->lock);
    const auto deadline = std::chrono::steady_clock::now() + kSearchBudget;
    if (!state_->accessBus || !state_->accessBus->isConnected()) {
        // The accessibility bus is a bus of its own, named by the session bus.
        QDBusConnection session = state_->sessionAddress.empty()
                                      ? QDBusConnection::sessionBus()
                                      : QDBusConnection::connectToBus(QString::fromStdString(state_->sessionAddress),
                                                                      state_->sessionName);
        if (!session.isConnected()) return std::nullopt;
        const QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = session.call(ask, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        const QString address = reply.arguments().first().toString();
        if (address.isEmpty()) return std::nullopt;
        // connectToBus returns the existing connection when the name is in use, so a dead one must
        // leave Qt's table before reconnecting.
        QDBusConnection::disconnectFromBus(state_->accessName);
        state_->accessBus = QDBusConnection::connectToBus(address, state_->accessName);
        // The unconnected bus stays stored, and the next lookup sees that and tries again.
        if (!state_->accessBus->isConnected()) return std::nullopt;
    }
    QDBusConnection& bus = *state_->accessBus;
    Search search(bus, deadline);
    // The registry's root object has the running accessible applications as its children.
    const Ref desktop{QStringLiteral("org.a11y.atspi.Registry"), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    for (const Ref& application : search.children(desktop)) {
        if (search.expired()) break;
        // The process id comes from the bus itself, which knows who owns each connection.
        const QDBusReply<uint> owner = bus.interface()->servicePid(application.service);
        if (!owner.isValid() || static_cast<pid_t>(owner.value()) != pid) continue;
        bool found = false;
        auto text = search.focusedText(application, found);
        // Without a focused object the loop goes on, as another entry may belong to the same
        // process.
        if (found) return text;
    }
    return std::nullopt;
}

}  // namespace orvanta::platform::accessibility
