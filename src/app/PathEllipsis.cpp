#include "app/PathEllipsis.h"

#include "platform/Paths.h"

#include <QFontMetrics>

#include <functional>

namespace vorbel {

namespace {

constexpr char Ellipsis[] = "...";

// Where a text may be cut: never between the two halves of a surrogate pair.
qsizetype CutPoint(const QString& Value, qsizetype Length)
{
    return Length > 0 && Length < Value.size() && Value.at(Length - 1).isHighSurrogate() ? Length - 1
                                                                                         : Length;
}

// The longest Count in [0, Limit] for which Fits(Count) holds, Fits(0) assumed; Fits must turn false
// at most once as Count grows.
qsizetype LongestFitting(qsizetype Limit, const std::function<bool(qsizetype)>& Fits)
{
    qsizetype low = 0;
    qsizetype high = Limit;
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (Fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

QString EndEllipsis(const QString& Value, const QFontMetrics& Metrics, int Width)
{
    const qsizetype kept = LongestFitting(Value.size(), [&](qsizetype count) {
        return Metrics.horizontalAdvance(Value.left(CutPoint(Value, count)) + Ellipsis) <= Width;
    });
    const QString shortened = Value.left(CutPoint(Value, kept)) + Ellipsis;
    return Metrics.horizontalAdvance(shortened) <= Width ? shortened : QString();
}

}  // namespace

QString PathEllipsis(const QString& Path, const QFontMetrics& Metrics, int Width)
{
    if (Metrics.horizontalAdvance(Path) <= Width)
        return Path;
    const qsizetype slash = Path.lastIndexOf(QChar(PathDelim));
    if (slash <= 0)
        return EndEllipsis(Path, Metrics, Width);
    const QString head = Path.left(slash);
    const QString tail = Ellipsis + Path.mid(slash);
    if (Metrics.horizontalAdvance(tail) > Width)
        return EndEllipsis(tail, Metrics, Width);
    const qsizetype kept = LongestFitting(head.size(), [&](qsizetype count) {
        return Metrics.horizontalAdvance(head.left(CutPoint(head, count)) + tail) <= Width;
    });
    return head.left(CutPoint(head, kept)) + tail;
}

}  // namespace vorbel
