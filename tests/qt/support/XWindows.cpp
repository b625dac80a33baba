/*
 * Asks the X server about windows by running xprop and xwininfo as shell commands and parsing what
 * they print, and takes the screen's pixels through Qt. The property readers build on one another:
 * a list is split from a value, which is cut out of xprop's raw text. The tools' exit status and
 * error output are dropped, so a query that fails reads as empty text or as a default, not
 * viewable geometry. WaitUntilPainted compares the two views of a window from inside
 * ProcessUntil's polling.
 */
#include "support/XWindows.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/Shell.h"

namespace tolvane::testing {

namespace {

std::string Hex(WindowId window) {
  std::ostringstream out;
  out << "0x" << std::hex << window;
  return out.str();
}

// xprop and xwininfo print names in the locale's encoding: UTF-8 here.
std::string Tool(const std::string& tool, const std::string& arguments) {
  const ShellOutcome outcome =
      RunShell("LC_ALL=C.UTF-8 " + tool + " " + arguments + " 2>/dev/null");
  return outcome.output;
}

// Text that is all blanks gives an empty string; without that case substr would throw on npos.
std::string Trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\n");
  const auto last = text.find_last_not_of(" \t\n");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

}  // namespace

bool ProcessUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  QTimer wake;  // ends a wait with nothing else to do
  wake.start(std::chrono::milliseconds(20));
  while (!condition()) {
    // The condition is asked once more at the deadline, so one that came true since the loop's own
    // test still counts.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    // This blocks until an event comes; the timer makes one about every 20 ms, so the condition
    // and the deadline are looked at again even in an idle program.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

XGeometry WindowGeometry(WindowId window) {
  std::istringstream lines(Tool(TOLVANE_XWININFO, "-id " + Hex(window)));
  XGeometry g;
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon));
    const std::string value = Trim(line.substr(colon + 1));
    if (key == "Absolute upper-left X") g.left = std::stoi(value);
    if (key == "Absolute upper-left Y") g.top = std::stoi(value);
    if (key == "Width") g.width = std::stoi(value);
    if (key == "Height") g.height = std::stoi(value);
    if (key == "Map State") g.viewable = value == "IsViewable";
  }
  return g;
}

std::string WindowPropertyText(WindowId window, const std::string& name) {
  return Tool(TOLVANE_XPROP, "-id " + Hex(window) + " " + name);
}

std::string WindowProperty(WindowId window, const std::string& name) {
  const std::string out = WindowPropertyText(window, name);
  // Both separators are three characters long, hence the one offset below: `NAME(STRING) = "abc"`
  // gives `"abc"`, and `window id # 0x400007` gives `0x400007`.
  auto start = out.find(" = ");
  if (start == std::string::npos) start = out.find(" # ");
  if (start == std::string::npos) return {};
  std::string value = Trim(out.substr(start + 3));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::vector<std::string> WindowPropertyList(WindowId window, const std::string& name) {
  std::vector<std::string> items;
  // A value of `0x2, 0x0, 0x1` becomes three items without their blanks; an absent property gives
  // an empty list.
  std::istringstream list(WindowProperty(window, name));
  std::string item;
  while (std::getline(list, item, ',')) items.push_back(Trim(item));
  return items;
}

std::vector<WindowId> ViewableWindowsNamed(const std::string& title) {
  std::istringstream lines(Tool(TOLVANE_XWININFO, "-root -children"));
  std::vector<WindowId> found;
  std::string line;
  while (std::getline(lines, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.rfind("0x", 0) != 0) continue;
    const WindowId window = std::stoul(trimmed.substr(0, trimmed.find(' ')), nullptr, 16);
    // The name is compared first, so the geometry query runs just for windows whose title matches.
    if (WindowProperty(window, "_NET_WM_NAME") == title && WindowGeometry(window).viewable) {
      found.push_back(window);
    }
  }
  return found;
}

QImage GrabScreen(const QRect& rect) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // grabWindow takes the root's area in Qt's logical pixels.
  const qreal ratio = screen->devicePixelRatio();
  // With a ratio of 2, a rect at x 100 and 640 wide is asked for at 50 and 320 wide.
  return screen
      ->grabWindow(0, qRound(rect.x() / ratio), qRound(rect.y() / ratio),
                   qRound(rect.width() / ratio), qRound(rect.height() / ratio))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool WaitUntilPainted(QWidget& window, std::chrono::milliseconds bound) {
  return ProcessUntil(
      [&] {
        const XGeometry g = WindowGeometry(window.winId());
        if (!g.viewable) return false;
        // Both images are brought to RGB32 because QImage's comparison also fails on a differing
        // format.
        const QImage drawn = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage seen = GrabScreen(g.Rect());
        return seen == drawn;
      },
      bound);
}

std::string SaveScreenshot(const QImage& image, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(TOLVANE_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  const std::string path = (folder / (name + ".png")).string();
  if (!image.save(QString::fromStdString(path), "PNG")) {
    throw std::runtime_error("could not save " + path);
  }
  return path;
}

}  // namespace tolvane::testing
