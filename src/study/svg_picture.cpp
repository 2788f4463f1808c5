#include "study/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "study/values.h"
#include "study/palette.h"

namespace {

constexpr double kLargestCell = 48;   // side of a square on small boards, in pixels
constexpr double kSmallestCell = 2;   // ... and at least this on very large ones
constexpr double kBoardSpan = 720;    // the board's longer side, when squares are below 48 pixels
constexpr double kMargin = 16;        // space around everything
constexpr double kCaptionFont = 13;
constexpr double kLegendFont = 12;
constexpr double kLineHeight = 19;     // of the legend and the caption
constexpr double kCharWidth = 0.6;     // a character's width per pixel of font size, to size the page
constexpr double kSmallestText = 9;    // numbers smaller than this are left out

// Colours: the palette shared with the replay and live pages (palette.h).
// Text is black or near-black on white, light grey or the board's squares:
// contrast 7 : 1 or more.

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

// A length in pixels as the document writes it: at most two decimals.
std::string px(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

int digits(int64_t value) { return static_cast<int>(std::to_string(value).size()); }

// Width of a text line, generously, to size the page.
double text_width(const std::string& text, double font) {
  // Count characters, not bytes: the caption may hold a few multi-byte ones.
  size_t characters = 0;
  for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
  return kCharWidth * font * static_cast<double>(characters);
}

// The smallest of 1, 5, 10, 50, 100 ... that is at least `least`: axis
// numbers then read 1, 5, 10, 15 ... with room between the first two.
int64_t round_step(double least) {
  if (least <= 1) return 1;
  for (int64_t power = 1;; power *= 10) {
    for (int64_t factor : {5, 10}) {
      if (static_cast<double>(factor * power) >= least) return factor * power;
    }
  }
}

// Where things go on the page and what is shown at this size.
struct Layout {
  int64_t width = 0;   // squares across (NROW)
  int64_t height = 0;  // squares down (NCOLUMN)
  double cell = 0;     // side of a square
  double left = 0;     // the board's top left corner
  double top = 0;
  double line_width = 0;
  double disc_radius = 0;    // the discs with numbers, when shown
  double disc_font = 0;      // 0: no discs
  double corner_font = 0;    // square numbers in a corner (tours only); 0: none
  int64_t x_step = 1;        // axis numbers on every x_step-th line and column
  int64_t y_step = 1;
  double axis_font = 0;

  double centre_x(int32_t square) const { return left + (static_cast<double>((square - 1) % width) + 0.5) * cell; }
  double centre_y(int32_t square) const { return top + (static_cast<double>((square - 1) / width) + 0.5) * cell; }
  double right() const { return left + static_cast<double>(width) * cell; }
  double bottom() const { return top + static_cast<double>(height) * cell; }
};

Layout lay_out(int64_t width, int64_t height, bool tour) {
  Layout l;
  l.width = width;
  l.height = height;
  const int64_t longer = std::max<int64_t>({width, height, 1});
  l.cell = std::clamp(kBoardSpan / static_cast<double>(longer), kSmallestCell, kLargestCell);
  if (l.cell > 8) l.cell = std::floor(l.cell);
  l.line_width = std::max(1.0, l.cell * 0.06);
  const int number_digits = digits(width * height);
  // The discs leave the corners free for the square numbers on large squares.
  l.disc_radius = l.cell * (l.cell >= 44 ? 0.28 : 0.36);
  const double disc_font =
      std::min({15.0, l.cell * 0.38, 2 * l.disc_radius * 0.78 / (kCharWidth * static_cast<double>(number_digits))});
  l.disc_font = disc_font >= kSmallestText ? disc_font : 0;
  l.corner_font = tour && l.disc_font > 0 && l.cell >= 44 ? 10 : 0;
  l.axis_font = l.cell >= 20 ? 11 : 10;
  l.x_step = round_step((static_cast<double>(digits(width)) * kCharWidth * l.axis_font + 5) / l.cell);
  l.y_step = round_step((l.axis_font + 3) / l.cell);
  l.left = kMargin + static_cast<double>(digits(height)) * kCharWidth * l.axis_font + 6;
  l.top = kMargin + l.axis_font + 6;
  return l;
}

// Numbers along the top (x) and the left side (y), on every step-th line
// and column and always on the first.
std::string axes(const Layout& l) {
  std::string svg = "<g class=\"axes\" font-size=\"" + px(l.axis_font) + "\" fill=\"" + palette().text + "\">\n";
  for (int64_t x = 1; x <= l.width; ++x) {
    if (x != 1 && x % l.x_step != 0) continue;
    svg += "<text x=\"" + px(l.left + (static_cast<double>(x) - 0.5) * l.cell) + "\" y=\"" + px(l.top - 5) +
           "\" text-anchor=\"middle\">" + std::to_string(x) + "</text>";
  }
  svg += "\n";
  for (int64_t y = 1; y <= l.height; ++y) {
    if (y != 1 && y % l.y_step != 0) continue;
    svg += "<text x=\"" + px(l.left - 5) + "\" y=\"" + px(l.top + (static_cast<double>(y) - 0.5) * l.cell + l.axis_font * 0.35) +
           "\" text-anchor=\"end\">" + std::to_string(y) + "</text>";
  }
  svg += "\n</g>\n";
  return svg;
}

// The chequered squares: one light rectangle and a pattern for the dark
// squares, so that the document stays small on large boards. Square 1 is
// light.
std::string board(const Layout& l) {
  const std::string c = px(l.cell);
  const std::string c2 = px(2 * l.cell);
  std::string svg = "<defs><pattern id=\"dark-squares\" x=\"" + px(l.left) + "\" y=\"" + px(l.top) + "\" width=\"" +
                    c2 + "\" height=\"" + c2 + "\" patternUnits=\"userSpaceOnUse\"><rect x=\"" + c +
                    "\" width=\"" + c + "\" height=\"" + c + "\" fill=\"" + palette().dark_square + "\"/><rect y=\"" + c +
                    "\" width=\"" + c + "\" height=\"" + c + "\" fill=\"" + palette().dark_square + "\"/></pattern></defs>\n";
  const std::string area = "x=\"" + px(l.left) + "\" y=\"" + px(l.top) + "\" width=\"" +
                           px(static_cast<double>(l.width) * l.cell) + "\" height=\"" +
                           px(static_cast<double>(l.height) * l.cell) + "\"";
  svg += "<g class=\"board\" data-nrow=\"" + std::to_string(l.width) + "\" data-ncolumn=\"" +
         std::to_string(l.height) + "\">\n";
  svg += "<rect " + area + " fill=\"" + palette().light_square + "\"/>\n";
  svg += "<rect " + area + " fill=\"url(#dark-squares)\"/>\n";
  svg += "<rect " + area + " fill=\"none\" stroke=\"" + palette().frame + "\" stroke-width=\"1\"/>\n";
  svg += "</g>\n";
  return svg;
}

std::string square_colour(const Layout& l, int32_t square) {
  const int64_t x = (square - 1) % l.width;
  const int64_t y = (square - 1) / l.width;
  return (x + y) % 2 == 0 ? palette().light_square : palette().dark_square;
}

// A closed path through the centres of `squares`.
std::string closed_path(const Layout& l, const std::vector<int32_t>& squares) {
  std::string d;
  for (size_t k = 0; k < squares.size(); ++k) {
    d += (k == 0 ? "M " : " L ") + px(l.centre_x(squares[k])) + " " + px(l.centre_y(squares[k]));
  }
  return d + " Z";
}

// A disc with a number in it at the centre of `square`; `start` makes it
// dark with white text.
std::string disc(const Layout& l, int32_t square, int64_t number, const std::string& ring, bool start,
                 const std::string& text_class) {
  const std::string cx = px(l.centre_x(square));
  const std::string cy = px(l.centre_y(square));
  std::string svg = "<circle" + std::string(start ? " class=\"start\"" : "") + " cx=\"" + cx + "\" cy=\"" + cy +
                    "\" r=\"" + px(l.disc_radius) + "\" fill=\"" + (start ? palette().start : "#ffffff") + "\" stroke=\"" +
                    (start ? "#ffffff" : ring) + "\" stroke-width=\"" + px(std::max(1.0, l.line_width * 0.6)) + "\"/>";
  svg += "<text class=\"" + text_class + "\" x=\"" + cx + "\" y=\"" + px(l.centre_y(square) + l.disc_font * 0.35) +
         "\" fill=\"" + (start ? "#ffffff" : "#000000") + "\">" + std::to_string(number) + "</text>\n";
  return svg;
}

// The start mark where no discs are drawn: a dark dot ringed in white.
std::string start_dot(const Layout& l) {
  return "<circle class=\"start\" cx=\"" + px(l.centre_x(1)) + "\" cy=\"" + px(l.centre_y(1)) + "\" r=\"" +
         px(std::max(3.5, l.cell * 0.42)) + "\" fill=\"" + palette().start + "\" stroke=\"#ffffff\" stroke-width=\"" +
         px(std::max(1.0, l.line_width * 0.7)) + "\"><title>square 1: the walk starts here</title></circle>\n";
}

// An arrowhead halfway along the move from square `from` to square `to`.
std::string arrow(const Layout& l, int32_t from, int32_t to, double size) {
  const double x1 = l.centre_x(from), y1 = l.centre_y(from);
  const double x2 = l.centre_x(to), y2 = l.centre_y(to);
  const double length = std::hypot(x2 - x1, y2 - y1);
  const double ux = (x2 - x1) / length, uy = (y2 - y1) / length;
  // Past the disc of the first square, a little before halfway.
  const double mx = x1 + (x2 - x1) * 0.55, my = y1 + (y2 - y1) * 0.55;
  const double tipx = mx + ux * size * 0.6, tipy = my + uy * size * 0.6;
  const double basex = mx - ux * size * 0.6, basey = my - uy * size * 0.6;
  const double half = size * 0.5;
  return "<polygon class=\"first-step\" points=\"" + px(tipx) + "," + px(tipy) + " " + px(basex - uy * half) + "," +
         px(basey + ux * half) + " " + px(basex + uy * half) + "," + px(basey - ux * half) + "\" fill=\"" +
         palette().mark + "\" stroke=\"#ffffff\" stroke-width=\"1\"><title>first step: square " + std::to_string(from) +
         " to square " + std::to_string(to) + "</title></polygon>\n";
}

// A square's number in its top left corner, on a plate of the square's
// colour, so that the lines crossing the corner do not cross the digits.
std::string corner_number(const Layout& l, int32_t square) {
  const double x = l.centre_x(square) - l.cell / 2;
  const double y = l.centre_y(square) - l.cell / 2;
  const double w = text_width(std::to_string(square), l.corner_font) + 3;
  return "<rect x=\"" + px(x + 1) + "\" y=\"" + px(y + 1) + "\" width=\"" + px(w) + "\" height=\"" +
         px(l.corner_font + 2) + "\" fill=\"" + square_colour(l, square) + "\"/><text class=\"square-number\" x=\"" +
         px(x + 2.5) + "\" y=\"" + px(y + l.corner_font + 0.5) + "\">" + std::to_string(square) + "</text>\n";
}

// One line of the legend: a sample drawn in a 28 x 14 box at (x, y), then
// the words.
struct LegendItem {
  std::string sample;  // SVG elements, drawn relative to the box
  std::string words;
  std::string attributes;  // of the item's text element, e.g. data-lengths
};

std::string line_sample(const std::string& colour, double width) {
  return "<line x1=\"2\" y1=\"7\" x2=\"26\" y2=\"7\" stroke=\"" + colour + "\" stroke-width=\"" +
         px(std::max(2.5, width)) + "\"/>";
}

std::string disc_sample(bool start, const std::string& ring, const std::string& number) {
  return "<circle cx=\"14\" cy=\"7\" r=\"8\" fill=\"" + std::string(start ? palette().start : "#ffffff") + "\" stroke=\"" +
         (start ? "#ffffff" : ring) +
         "\" stroke-width=\"1.5\"/><text x=\"14\" y=\"10.5\" font-size=\"10\" text-anchor=\"middle\" fill=\"" +
         (start ? "#ffffff" : "#000000") + "\">" + number + "</text>";
}

std::string group_words(const CycleGroup& group) {
  std::string words = std::to_string(group.cycles) + (group.cycles == 1 ? " cycle of " : " cycles of ");
  words += std::to_string(group.shortest);
  if (group.longest != group.shortest) words += " to " + std::to_string(group.longest);
  return words + " moves";
}

// A closed tour: one path, the place of every square in a disc, the first
// step's arrow, and the marked groups of moves over it.
void draw_tour(const Layout& l, const MoveShape& shape, const std::vector<MarkedMoves>& marks, std::string* out,
               std::vector<LegendItem>* legend_items) {
  std::string& drawing = *out;
  std::vector<LegendItem>& legend = *legend_items;
  const std::vector<int32_t>& order = shape.cycle_squares.front();
  // Under marks the path is paler, so that they stand out on a dense board.
  bool marked = false;
  for (const MarkedMoves& group : marks) marked = marked || !group.moves.empty();
  drawing += "<path class=\"tour\" fill=\"none\" stroke=\"" + palette().tour + "\" stroke-width=\"" +
             px(l.line_width) + (marked ? "\" stroke-opacity=\"0.6" : "") +
             "\" stroke-linejoin=\"round\" d=\"" + closed_path(l, order) +
             "\"><title>closed tour of " + std::to_string(order.size()) + " moves from square " +
             std::to_string(order.front()) + "</title></path>\n";
  // Marked moves over the path, wider, so that they show between the discs.
  const double mark_width = std::max(3.5, l.line_width * 2.5);
  for (size_t m = 0; m < marks.size(); ++m) {
    if (marks[m].moves.empty()) continue;
    const std::string& colour = palette().lab[m % palette().lab.size()];
    drawing += "<g class=\"marked\" data-group=\"" + std::to_string(m) + "\" stroke=\"" + colour +
               "\" stroke-width=\"" + px(mark_width) + "\" stroke-linecap=\"round\">\n";
    for (const Move& move : marks[m].moves) {
      drawing += "<line x1=\"" + px(l.centre_x(move.a)) + "\" y1=\"" + px(l.centre_y(move.a)) + "\" x2=\"" +
                 px(l.centre_x(move.b)) + "\" y2=\"" + px(l.centre_y(move.b)) + "\"/>\n";
    }
    drawing += "</g>\n";
    legend.push_back({line_sample(colour, mark_width),
                      std::to_string(marks[m].moves.size()) + " " + marks[m].words, ""});
  }
  if (order.size() > 1) drawing += arrow(l, order[0], order[1], std::max(8.0, l.cell * 0.3));
  if (l.disc_font > 0) {
    drawing += "<g class=\"steps\" font-size=\"" + px(l.disc_font) + "\" font-weight=\"bold\" text-anchor=\"middle\">\n";
    for (size_t k = 0; k < order.size(); ++k) {
      drawing += disc(l, order[k], static_cast<int64_t>(k) + 1, palette().tour, k == 0, "step");
    }
    drawing += "</g>\n";
  } else {
    drawing += start_dot(l);
  }
  legend.push_back({l.disc_font > 0 ? disc_sample(true, palette().tour, "1") : disc_sample(true, "#ffffff", ""),
                    "square 1, where the walk starts", ""});
  legend.push_back({"<polygon points=\"22,7 8,1 8,13\" fill=\"" + palette().mark + "\"/>",
                    "the first step: square " + std::to_string(order.front()) + " to square " +
                        std::to_string(order.size() > 1 ? order[1] : order.front()),
                    ""});
  if (l.disc_font > 0) {
    legend.push_back({disc_sample(false, palette().tour, "7"), "place in the tour, in the order the walk prints", ""});
  }
  if (l.corner_font > 0) {
    legend.push_back({"<text x=\"2\" y=\"11\" font-size=\"10\" fill=\"" + palette().text + "\">12</text>",
                      "square number (in the corner)", ""});
  }
}

// A local minimum: every cycle a closed path in the colour of its lengths'
// group, the squares' numbers in discs ringed in that colour.
void draw_cycles(const Layout& l, const MoveShape& shape, int64_t n, std::string* out,
                 std::vector<LegendItem>* legend_items) {
  std::string& drawing = *out;
  std::vector<LegendItem>& legend = *legend_items;
  std::vector<int32_t> lengths;
  for (const auto& cycle : shape.cycle_squares) lengths.push_back(static_cast<int32_t>(cycle.size()));
  const std::vector<CycleGroup> groups = cycle_groups(lengths);
  auto colour_of = [&](size_t length) -> const std::string& {
    return groups[cycle_group_of(groups, static_cast<int64_t>(length))].colour;
  };
  std::vector<std::string> ring(static_cast<size_t>(n) + 1, palette().move);
  for (const auto& cycle : shape.cycle_squares) {
    const std::string& colour = colour_of(cycle.size());
    for (int32_t square : cycle) ring[square] = colour;
    drawing += "<path class=\"cycle\" fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
               px(l.line_width) + "\" stroke-linejoin=\"round\" d=\"" + closed_path(l, cycle) +
               "\"><title>cycle of " + std::to_string(cycle.size()) + " moves from square " +
               std::to_string(cycle.front()) + "</title></path>\n";
  }
  if (l.disc_font > 0) {
    drawing += "<g class=\"squares\" font-size=\"" + px(l.disc_font) + "\" text-anchor=\"middle\">\n";
    for (int32_t s = 1; s <= n; ++s) drawing += disc(l, s, s, ring[s], s == 1, "square-number");
    drawing += "</g>\n";
  } else {
    drawing += start_dot(l);
  }
  for (size_t g = groups.size(); g-- > 0;) {
    legend.push_back({line_sample(groups[g].colour, l.line_width), group_words(groups[g]),
                      " data-lengths=\"" + std::to_string(groups[g].shortest) + "-" +
                          std::to_string(groups[g].longest) + "\" data-colour=\"" + groups[g].colour + "\""});
  }
  legend.push_back({disc_sample(true, "#000000", l.disc_font > 0 ? "1" : ""),
                    "square 1, where the walk starts and breaks off", ""});
  if (l.disc_font > 0) legend.push_back({disc_sample(false, palette().move, "9"), "square number", ""});
}

// Anything else: the moves as separate lines, and every square that is not
// on two of them framed with its count.
void draw_unsettled(const Layout& l, const std::vector<Move>& moves, int64_t n, std::string* out,
                    std::vector<LegendItem>* legend_items) {
  std::string& drawing = *out;
  std::vector<LegendItem>& legend = *legend_items;
  std::vector<int64_t> degree(static_cast<size_t>(n) + 1, 0);
  drawing += "<g class=\"moves\" stroke=\"" + palette().move + "\" stroke-width=\"" + px(l.line_width) +
             "\" stroke-linecap=\"round\">\n";
  for (const Move& move : moves) {
    if (move.a < 1 || move.a > n || move.b < 1 || move.b > n) continue;
    ++degree[move.a];
    ++degree[move.b];
    drawing += "<line class=\"move\" x1=\"" + px(l.centre_x(move.a)) + "\" y1=\"" + px(l.centre_y(move.a)) +
               "\" x2=\"" + px(l.centre_x(move.b)) + "\" y2=\"" + px(l.centre_y(move.b)) + "\"/>\n";
  }
  drawing += "</g>\n";
  const double frame = std::max(1.5, l.cell * 0.07);
  const bool counts_shown = l.cell >= 16;
  drawing += "<g class=\"not-two\">\n";
  int64_t marked = 0;
  std::vector<std::string> few;  // the first marked squares, with their moves
  for (int32_t s = 1; s <= n; ++s) {
    if (degree[s] == 2) continue;
    ++marked;
    const double x = l.centre_x(s) - l.cell / 2, y = l.centre_y(s) - l.cell / 2;
    const std::string title =
        "<title>square " + std::to_string(s) + ": " + std::to_string(degree[s]) + " chosen moves</title>";
    if (counts_shown) {
      drawing += "<rect class=\"not-two\" x=\"" + px(x + frame / 2) + "\" y=\"" + px(y + frame / 2) +
                 "\" width=\"" + px(l.cell - frame) + "\" height=\"" + px(l.cell - frame) +
                 "\" fill=\"none\" stroke=\"" + palette().mark + "\" stroke-width=\"" + px(frame) + "\">" + title +
                 "</rect>";
    } else {
      // Too small for a frame to be seen: a ring wider than the square.
      drawing += "<circle class=\"not-two\" cx=\"" + px(l.centre_x(s)) + "\" cy=\"" + px(l.centre_y(s)) +
                 "\" r=\"" + px(std::max(7.0, l.cell * 0.9)) + "\" fill=\"none\" stroke=\"" + palette().mark +
                 "\" stroke-width=\"2.5\">" + title + "</circle>";
    }
    if (few.size() < 8) {
      few.push_back(std::to_string(s) + " (" + std::to_string(degree[s]) + (degree[s] == 1 ? " move)" : " moves)"));
    }
    if (counts_shown) {
      const double font = std::min(12.0, l.cell * 0.3);
      drawing += "<rect x=\"" + px(x + l.cell - frame - font * 0.9) + "\" y=\"" + px(y + l.cell - frame - font * 1.1) +
                 "\" width=\"" + px(font * 0.85) + "\" height=\"" + px(font * 1.05) + "\" fill=\"#ffffff\"/>" +
                 "<text class=\"degree\" x=\"" + px(x + l.cell - frame - font * 0.475) + "\" y=\"" +
                 px(y + l.cell - frame - font * 0.22) + "\" font-size=\"" + px(font) +
                 "\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#000000\">" + std::to_string(degree[s]) +
                 "</text>";
    }
    drawing += "\n";
  }
  drawing += "</g>\n";
  if (l.disc_font > 0) {
    drawing += "<g class=\"squares\" font-size=\"" + px(l.disc_font) + "\" text-anchor=\"middle\">\n";
    for (int32_t s = 1; s <= n; ++s) drawing += disc(l, s, s, palette().move, s == 1, "square-number");
    drawing += "</g>\n";
  } else if (n > 0) {
    drawing += start_dot(l);
  }
  legend.push_back({line_sample(palette().move, l.line_width), "a chosen move", ""});
  std::string words = std::to_string(marked) + (marked == 1 ? " square" : " squares") + " not on two chosen moves";
  if (counts_shown) {
    words += " (the bold number: how many)";
  } else if (marked <= 8) {
    // On a large board the marks are easy to miss: name the squares.
    std::string list;
    for (const std::string& square : few) list += (list.empty() ? "" : ", ") + square;
    if (!list.empty()) words += ": " + list;
  }
  legend.push_back({counts_shown ? "<rect x=\"6\" y=\"-1\" width=\"16\" height=\"16\" fill=\"none\" stroke=\"" +
                                       palette().mark + "\" stroke-width=\"2.5\"/>"
                                 : "<circle cx=\"14\" cy=\"7\" r=\"7\" fill=\"none\" stroke=\"" +
                                       palette().mark + "\" stroke-width=\"2.5\"/>",
                    words, ""});
  legend.push_back({disc_sample(true, "#000000", l.disc_font > 0 ? "1" : ""), "square 1, where the walk starts", ""});
}

}  // namespace

std::string svg_picture(int32_t nrow, int32_t ncolumn, const std::vector<Move>& moves, const MoveShape& shape,
                        const std::vector<std::string>& caption, const std::vector<MarkedMoves>& marks) {
  const int64_t width = std::max(nrow, 0);
  const int64_t height = std::max(ncolumn, 0);
  const int64_t n = width * height;
  const bool cycles = shape.cycles && !shape.cycle_squares.empty();
  const bool tour = cycles && shape.cycle_squares.size() == 1;
  const Layout l = lay_out(width, height, tour);

  std::string drawing;  // everything on the board
  std::vector<LegendItem> legend;
  if (tour) {
    draw_tour(l, shape, marks, &drawing, &legend);
  } else if (cycles) {
    draw_cycles(l, shape, n, &drawing, &legend);
  } else {
    draw_unsettled(l, moves, n, &drawing, &legend);
  }

  std::vector<std::string> lines = caption;
  if (width > 0) {
    lines.push_back("x: 1 to " + std::to_string(width) + " across (NROW), y: 1 to " + std::to_string(height) +
                    " down (NCOLUMN); square number = (y - 1) x " + std::to_string(width) + " + x");
  }

  // The page: the board, then the legend and the caption under it.
  const double legend_top = l.bottom() + 12;
  const double caption_top = legend_top + kLineHeight * static_cast<double>(legend.size()) + 8;
  double page_width = l.right() + kMargin;
  for (const LegendItem& item : legend) {
    page_width = std::max(page_width, kMargin + 36 + text_width(item.words, kLegendFont) + kMargin);
  }
  for (const std::string& line : lines) page_width = std::max(page_width, kMargin + text_width(line, kCaptionFont) + kMargin);
  const double page_height = caption_top + kLineHeight * static_cast<double>(lines.size()) + kMargin / 2;
  const std::string w = px(std::ceil(page_width));
  const std::string h = px(std::ceil(page_height));

  std::string title;
  for (const std::string& line : caption) title += (title.empty() ? "" : "; ") + line;
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
         " " + h + "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" fill=\"" + palette().text + "\">\n";
  svg += "<title>" + escape(title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  svg += board(l);
  svg += axes(l);
  svg += drawing;
  if (l.corner_font > 0) {
    svg += "<g class=\"corners\" font-size=\"" + px(l.corner_font) + "\" fill=\"" + palette().text + "\">\n";
    for (int32_t s = 1; s <= n; ++s) svg += corner_number(l, s);
    svg += "</g>\n";
  }
  svg += "<g class=\"legend\" font-size=\"" + px(kLegendFont) + "\">\n";
  for (size_t i = 0; i < legend.size(); ++i) {
    const double y = legend_top + kLineHeight * static_cast<double>(i);
    svg += "<g transform=\"translate(" + px(kMargin) + "," + px(y) + ")\">" + legend[i].sample + "</g>";
    svg += "<text class=\"legend-item\"" + legend[i].attributes + " x=\"" + px(kMargin + 36) + "\" y=\"" +
           px(y + 11) + "\">" + escape(legend[i].words) + "</text>\n";
  }
  svg += "</g>\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    svg += "<text class=\"caption\" x=\"" + px(kMargin) + "\" y=\"" +
           px(caption_top + kLineHeight * static_cast<double>(i) + 13) + "\" font-size=\"" + px(kCaptionFont) +
           "\">" + escape(lines[i]) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

std::vector<std::string> run_caption(int32_t nrow, int32_t ncolumn, const SeededRun& run, const MoveShape& shape) {
  std::string first = board_text(nrow, ncolumn) + " board (" + board_words(nrow, ncolumn) + "), seed " +
                      std::to_string(run.seed) + ": ";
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
    const std::vector<int32_t> lengths = cycle_lengths(shape);
    second = std::to_string(count) + (count == 1 ? " cycle of " : " cycles of ");
    // All the lengths while they fit on a line; the CSV of a batch has them all.
    second += count <= 12 ? lengths_text(lengths) + " moves"
                          : std::to_string(lengths.front()) + " to " + std::to_string(lengths.back()) + " moves";
    if (count == 1) second += ", from square " + std::to_string(shape.cycle_squares.front().front());
  } else {
    second = std::to_string(run.moves.size()) + " chosen moves, not every square on two";
    if (run.outcome == Outcome::kNoSolution) second += " (the moves as the last sweep left them)";
  }
  return {first, second};
}
