// What came in before a request had left, taken off the input so that only
// what follows can answer it.
#include "serial/request.h"

#include <ctime>

#include "serial/port.h"
#include "serial/wait.h"

using namespace serial;

namespace {

// A board that keeps talking cannot hold the caller: at most this much is
// taken, and then the input counts as no clean answer.
constexpr size_t most_taken = 262144;
// How often the host's queue is looked at: an acknowledgement falls all at
// once, a driver's queue empties at the line's pace.
constexpr long look_ns = 100000;

} // namespace

void EarlyInput::add(const unsigned char *data, size_t n, std::string_view answers)
{
    count += static_cast<int>(n);
    for (size_t k = 0; k < n; k++)
        if (answers.find(static_cast<char>(data[k])) != std::string_view::npos)
            answer_like = true;
}

std::optional<EarlyInput> RequestLeft(int index, std::string_view answers)
{
    Port *p = live_port(index);
    if (p == nullptr)
        return std::nullopt;
    EarlyInput early;
    int64_t deadline = now_ms() + port_bound_ms(*p, p->ops->unsent(*p));
    size_t taken = 0;
    // What arrived is counted before the queue is looked at: when the queue
    // still held bytes after the count, all that was counted came before
    // the request had left, and what comes later is left for the answer.
    // What had come when the last write returned is early in any case.
    for (bool first = true;; first = false) {
        size_t arrived = p->ops->arrived(*p);
        bool left = p->ops->unsent(*p) == 0;
        if (arrived > 0 && (first || !left)) {
            if (taken + arrived > most_taken) {
                early.answer_like = true;
                break;
            }
            if (PortFailure why = p->ops->take_arrived(*p, arrived, early, answers);
                why != PortFailure::working) {
                fail(*p, why);
                return std::nullopt;
            }
            taken += arrived;
        }
        if (left || now_ms() >= deadline)
            break;
        timespec pause{0, look_ns};
        nanosleep(&pause, nullptr);
    }
    if (!DrainOutput(index))
        return std::nullopt;
    return early;
}
