#include "svg_picture.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "arguments.h"

namespace {

constexpr int kCell = 48;             // side of a square in pixels
constexpr int kMargin = 16;           // space around the board
constexpr int kCaptionLine = 20;      // height of a caption line
constexpr double kCaptionChar = 7.5;  // room for one caption character (font size 13)

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

struct Point {
  std::string x;  // pixels, as the document writes them
  std::string y;
};

// The centre of square s.
Point centre(int32_t square, int32_t nrow) {
  const int64_t x = (square - 1) % nrow;
  const int64_t y = (square - 1) / nrow;
  return Point{std::to_string(kMargin + x * kCell + kCell / 2), std::to_string(kMargin + y * kCell + kCell / 2)};
}

std::string path_point(const Point& p) { return p.x + " " + p.y; }

// Colour i of many that stay apart: hues a golden angle from each other.
std::string colour(size_t i) {
  const double hue = std::fmod(static_cast<double>(i) * 137.508 + 210.0, 360.0);
  char text[48];
  std::snprintf(text, sizeof text, "hsl(%.0f,75%%,38%%)", hue);
  return text;
}

}  // namespace

std::string svg_picture(int32_t nrow, int32_t ncolumn, const std::vector<Move>& moves, const MoveShape& shape,
                        const std::vector<std::string>& caption) {
  const int64_t columns = nrow > 0 ? nrow : 0;
  const int64_t rows = ncolumn > 0 ? ncolumn : 0;
  // Wide enough for the board and for the caption's longest line.
  size_t longest = 0;
  for (const std::string& line : caption) longest = std::max(longest, line.size());
  const int64_t width =
      std::max<int64_t>(2 * kMargin + columns * kCell,
                        2 * kMargin + static_cast<int64_t>(std::ceil(kCaptionChar * static_cast<double>(longest))));
  const int64_t board_bottom = kMargin + rows * kCell;
  const int64_t height = board_bottom + kMargin + kCaptionLine * static_cast<int64_t>(caption.size()) + kMargin / 2;
  std::string title;
  for (const std::string& line : caption) title += (title.empty() ? "" : "; ") + line;
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
         "\" font-family=\"sans-serif\">\n";
  svg += "<title>" + escape(title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

  svg += "<g class=\"board\">\n";
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < columns; ++x) {
      const int64_t left = kMargin + x * kCell;
      const int64_t top = kMargin + y * kCell;
      svg += "<rect class=\"square\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) + "\" width=\"" +
             std::to_string(kCell) + "\" height=\"" + std::to_string(kCell) + "\" fill=\"" +
             ((x + y) % 2 == 0 ? "#f3e7d3" : "#d9c3a0") + "\"/>";
      svg += "<text x=\"" + std::to_string(left + 3) + "\" y=\"" + std::to_string(top + 11) +
             "\" font-size=\"10\" fill=\"#6b5a45\">" + std::to_string(y * columns + x + 1) + "</text>\n";
    }
  }
  svg += "</g>\n";

  svg += "<g class=\"moves\" fill=\"none\" stroke-width=\"3\" stroke-linejoin=\"round\" stroke-linecap=\"round\">\n";
  if (shape.cycles) {
    const bool tour = shape.cycle_squares.size() == 1;
    for (size_t i = 0; i < shape.cycle_squares.size(); ++i) {
      const auto& cycle = shape.cycle_squares[i];
      std::string path = "M " + path_point(centre(cycle.front(), nrow));
      for (size_t k = 1; k < cycle.size(); ++k) path += " L " + path_point(centre(cycle[k], nrow));
      path += " Z";
      svg += std::string("<path class=\"") + (tour ? "tour" : "cycle") + "\" stroke=\"" + colour(i) + "\" d=\"" + path +
             "\"><title>cycle of " + std::to_string(cycle.size()) + " moves from square " +
             std::to_string(cycle.front()) + "</title></path>\n";
    }
    if (tour) {
      const Point at = centre(shape.cycle_squares.front().front(), nrow);
      svg += "<circle class=\"start\" cx=\"" + at.x + "\" cy=\"" + at.y +
             "\" r=\"9\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"3\"><title>start: square " +
             std::to_string(shape.cycle_squares.front().front()) + "</title></circle>\n";
    }
  } else {
    for (const Move& move : moves) {
      const Point from = centre(move.a, nrow);
      const Point to = centre(move.b, nrow);
      svg += "<line class=\"move\" stroke=\"#34495e\" x1=\"" + from.x + "\" y1=\"" + from.y + "\" x2=\"" + to.x +
             "\" y2=\"" + to.y + "\"/>\n";
    }
  }
  svg += "</g>\n";

  for (size_t i = 0; i < caption.size(); ++i) {
    const int64_t baseline = board_bottom + kMargin + kCaptionLine * static_cast<int64_t>(i + 1) - 6;
    svg += "<text class=\"caption\" x=\"" + std::to_string(kMargin) + "\" y=\"" + std::to_string(baseline) +
           "\" font-size=\"13\">" + escape(caption[i]) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::vector<std::string> run_caption(int32_t nrow, int32_t ncolumn, const SeededRun& run, const MoveShape& shape) {
  std::string first = board_text(nrow, ncolumn) + ", seed " + std::to_string(run.seed) + ": ";
  switch (run.outcome) {
    case Outcome::kTour:
      first += "tour";
      break;
    case Outcome::kLocalMinimum:
      first += "local minimum";
      break;
    case Outcome::kNoSolution:
      first += "no solution";
      break;
  }
  if (run.settled_at >= 0) first += ", settled after sweep " + std::to_string(run.settled_at);
  std::string second;
  if (shape.cycles) {
    const size_t count = shape.cycle_squares.size();
    second = std::to_string(count) + (count == 1 ? " cycle of " : " cycles of ") + lengths_text(cycle_lengths(shape)) +
             " moves";
    if (count == 1) second += ", from square " + std::to_string(shape.cycle_squares.front().front()) + " (ringed)";
  } else {
    second = std::to_string(run.moves.size()) + " chosen moves, not every square on two";
  }
  return {first, second};
}
