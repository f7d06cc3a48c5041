#pragma once

#include <QString>

class QFontMetrics;

namespace vorbel {

// Path shortened to fit Width pixels in Metrics' font: when it does not fit, characters before
// the last "/" are replaced from the middle by "...", keeping as much of the beginning as fits;
// when even ".../name" does not fit, its end is cut and marked with "..." as well.
QString PathEllipsis(const QString& Path, const QFontMetrics& Metrics, int Width);

}  // namespace vorbel
