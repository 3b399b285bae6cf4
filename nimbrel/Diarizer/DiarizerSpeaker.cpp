/*
 * Keeps one speaker's name, slot number and two segment lists, tentative and finalised, and
 * computes totals over them. Segments enter through the append calls, finalize() moves the
 * tentative ones behind the finalised ones, and the pop calls take them off the end again.
 * takeSnapshot() and rollback() save and restore this state, but not the id. The helpers in the
 * detail namespace work on a plain list without locking, so they must run under the lock of the
 * method that calls them.
 */
#include "nimbrel/Diarizer/DiarizerSpeaker.hpp"

#include <utility>

namespace nimbrel {

namespace diarizerspeaker_detail {

float durationOf(const std::vector<DiarizerSegment>& segments) {
    float total = 0;
    for (const auto& segment : segments) total += segment.duration();
    return total;
}

std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t total = 0;
    for (const auto& segment : segments) total += segment.length();
    return total;
}

// Takes the last element off the list and hands it to the caller; an empty list gives nothing
// instead of the undefined behaviour of back() on an empty vector.
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& segments) {
    if (segments.empty()) return std::nullopt;
    auto last = std::move(segments.back());
    segments.pop_back();
    return last;
}

}  // namespace diarizerspeaker_detail

DiarizerSpeaker::DiarizerSpeaker(orvanta::platform::Uuid id, std::int64_t index, std::optional<std::string> name)
    : id_(id), name_(std::move(name)), index_(index) {}

// The id is drawn afresh, so two speakers built from the same snapshot can still be told apart by
// id.
DiarizerSpeaker::DiarizerSpeaker(Snapshot snapshot)
    : id_(orvanta::platform::Uuid::random()),
      name_(std::move(snapshot.name)),
      index_(snapshot.index),
      finalizedSegments_(std::move(snapshot.finalizedSegments)),
      tentativeSegments_(std::move(snapshot.tentativeSegments)) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    Lock guard(lock_);
    return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) {
    Lock guard(lock_);
    name_ = std::move(name);
}
std::int64_t DiarizerSpeaker::index() const {
    Lock guard(lock_);
    return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
    Lock guard(lock_);
    index_ = index;
}
// Returns a copy made under the lock: the caller can walk it while other threads append, and
// changes to it don't reach the speaker.
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    Lock guard(lock_);
    return finalizedSegments_;
}
// Replaces the whole list and files the segments as given, without looking at their isFinalized
// flags; append() is the call that sorts by flag.
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    Lock guard(lock_);
    finalizedSegments_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    Lock guard(lock_);
    return tentativeSegments_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    Lock guard(lock_);
    tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    Lock guard(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
    Lock guard(lock_);
    return !finalizedSegments_.empty() || !tentativeSegments_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
    Lock guard(lock_);
    return static_cast<std::int64_t>(tentativeSegments_.size() + finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    Lock guard(lock_);
    return static_cast<std::int64_t>(finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    Lock guard(lock_);
    return static_cast<std::int64_t>(tentativeSegments_.size());
}

// The caller must hold lock_. It is a plain std::mutex, so a method that already holds it has to
// use this form; calling lastSegment() there would lock twice.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegmentLocked() const {
    if (!tentativeSegments_.empty()) return tentativeSegments_.back();
    if (!finalizedSegments_.empty()) return finalizedSegments_.back();
    return std::nullopt;
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    Lock guard(lock_);
    return lastSegmentLocked();
}

// Both lists are summed under one lock. Adding the results of the two public getters instead would
// let a finalize() slip in between, and the moved segments could be counted twice or missed.
float DiarizerSpeaker::speechDuration() const {
    Lock guard(lock_);
    return diarizerspeaker_detail::durationOf(finalizedSegments_) + diarizerspeaker_detail::durationOf(tentativeSegments_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
    Lock guard(lock_);
    return diarizerspeaker_detail::durationOf(finalizedSegments_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
    Lock guard(lock_);
    return diarizerspeaker_detail::durationOf(tentativeSegments_);
}
// One lock for both sums, for the same reason as in speechDuration().
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    Lock guard(lock_);
    return diarizerspeaker_detail::framesOf(finalizedSegments_) + diarizerspeaker_detail::framesOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    Lock guard(lock_);
    return diarizerspeaker_detail::framesOf(finalizedSegments_);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    Lock guard(lock_);
    return diarizerspeaker_detail::framesOf(tentativeSegments_);
}

// Passing nothing removes the name, after which description() falls back to the slot number, for
// example "Speaker 3" for index 3.
void DiarizerSpeaker::rename(std::optional<std::string> to) {
    Lock guard(lock_);
    name_ = std::move(to);
}
// Changes only the number stored here. The timeline's map decides which slot the speaker occupies,
// so the timeline calls this after it has placed the speaker.
void DiarizerSpeaker::reassign(std::int64_t toSlot) {
    Lock guard(lock_);
    index_ = toSlot;
}

// Moves the segments in their existing order, so the last tentative segment becomes the last
// finalised one. The clear() afterwards is needed because moving from the elements leaves the
// emptied objects in the list.
void DiarizerSpeaker::finalize() {
    Lock guard(lock_);
    finalizedSegments_.insert(finalizedSegments_.end(), std::make_move_iterator(tentativeSegments_.begin()),
                              std::make_move_iterator(tentativeSegments_.end()));
    tentativeSegments_.clear();
}

void DiarizerSpeaker::reset() {
    Lock guard(lock_);
    finalizedSegments_.clear();
    tentativeSegments_.clear();
}

// Restores slot and segments in one step under the lock. With keepingName the current name wins
// over the one in the snapshot, so a rename made since then survives; the id is untouched in both
// cases.
void DiarizerSpeaker::rollback(Snapshot to, bool keepingName) {
    Lock guard(lock_);
    if (!keepingName) name_ = std::move(to.name);
    index_ = to.index;
    finalizedSegments_ = std::move(to.finalizedSegments);
    tentativeSegments_ = std::move(to.tentativeSegments);
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    Lock guard(lock_);
    return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}

void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    Lock guard(lock_);
    if (keepingCapacity) {
        tentativeSegments_.clear();
    } else {
        // Swapping with an empty temporary hands the old storage to that temporary, which frees it
        // at the end of the statement; clear() alone would keep the capacity.
        std::vector<DiarizerSegment>().swap(tentativeSegments_);
    }
}

void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
    Lock guard(lock_);
    tentativeSegments_.push_back(std::move(segment));
}
void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
    Lock guard(lock_);
    finalizedSegments_.push_back(std::move(segment));
}
// Choosing the list from the flag leaves the order to the caller: the segment goes to the end, and
// the lists are not sorted by start frame.
void DiarizerSpeaker::append(DiarizerSegment segment) {
    Lock guard(lock_);
    (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    Lock guard(lock_);
    return diarizerspeaker_detail::popBack(tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    Lock guard(lock_);
    return diarizerspeaker_detail::popBack(finalizedSegments_);
}
// Looks only in the list asked for: if that one is empty the result is nothing, even when the
// other list has segments.
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    Lock guard(lock_);
    return diarizerspeaker_detail::popBack(fromFinalized ? finalizedSegments_ : tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    Lock guard(lock_);
    return diarizerspeaker_detail::popBack(tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_);
}

// Works in two stages: copy the last segment under the lock and question the predicate without it,
// then lock again and check that the same segment is still last before removing it.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const Predicate& predicate) {
    const auto candidate = lastSegment();
    if (!candidate) return std::nullopt;
    // The caller's code runs unlocked, so it may use this speaker freely.
    if (!predicate(*candidate)) return std::nullopt;
    Lock guard(lock_);
    // The list is chosen afresh because it may have changed while the predicate ran. If finalize()
    // ran meanwhile, the candidate now ends the finalised list, its id still matches, and it is
    // popped from there.
    auto& list = tentativeSegments_.empty() ? finalizedSegments_ : tentativeSegments_;
    if (list.empty() || list.back().id != candidate->id) return std::nullopt;
    return diarizerspeaker_detail::popBack(list);
}

}  // namespace nimbrel
