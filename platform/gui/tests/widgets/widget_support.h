// Test support for the widget tests: one QApplication and Application on the
// offscreen platform for the whole program, the built resource module as the
// current resources, and screenshot comparison with golden pictures.
#pragma once

#include <QImage>
#include <QWidget>
#include <string>

namespace qv::gui::testing {

// Compares `widget`'s picture with the golden PNG `name` in the goldens
// directory. With QV_UPDATE_GOLDENS=1 in the environment writes the golden
// instead; a missing golden is written and reported as a difference. Returns an empty string when
// they match within the tolerance, else what differs.
std::string CompareWithGolden(QWidget& widget, const std::string& name);
// The comparison itself: pixels whose channels differ by more than
// `channel_tolerance` count as different; at most `max_fraction` may.
std::string CompareImages(const QImage& got, const QImage& want, int channel_tolerance = 48,
                          double max_fraction = 0.01);

}  // namespace qv::gui::testing
