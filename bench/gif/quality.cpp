// How far GIFs are from the PNG's pixels: every colour theme, four
// positions (openings with a last move, a middlegame with a check, two
// kings, a board full of pieces), sizes from 12 to 1000 px, each plain and
// with arrows and a mark. For each size it prints the largest mean
// difference a channel over the picture and the largest mean over a cell
// of the 10 x 10 grid (as tests/gif/ measures them), plain pictures and
// pictures with shapes apart. With QUALITY_SHOW=N it also names every
// picture with a cell worse than N, and with QUALITY_THEMES=1 the same
// figures for each theme under each size. Arguments, when given, replace the
// sizes: each is a request's settings, such as size=170&coordinates=1.
//
//   build/bench/gif/gif_quality [SETTINGS...]
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagram/annotated.h"
#include "gif/gif.h"
#include "request/request.h"

using namespace fenvista;

namespace {

struct Reader {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

int Read(GifFileType* gif, GifByteType* out, int length) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  DiagramRenderer renderer(DiagramArtwork::LoadBuiltin());
  const char* const themes[] = {"brown", "blue", "green", "wikipedia", "ic", "pink", "purple", "lichess-green"};
  const char* const positions[] = {
      "fen=rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR&lastMove=e2e4",
      "fen=r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP1B1PPP/R2QKB1R&lastMove=c1d2&check=e1",
      "fen=4k3/8/8/8/8/8/8/4K3&orientation=black&lastMove=e2e1",
      "fen=KQRBNPkq/rbnpKQRB/NPkqrbnp/8/8/PPPPpppp/nnbbrrqq/NNBBRRQQ"};
  std::vector<const char*> sizes = {"size=12",
                                   "size=23",
                                   "size=40",
                               "size=60&coordinates=1",
                               "size=90",
                               "size=120&style=adventurer",
                               "size=150",
                               "size=160",
                               "size=173",
                               "size=200&coordinates=1",
                               "size=239",
                               "size=240&coordinates=1&style=adventurer",
                               "size=263",
                               "size=319&coordinates=1",
                               "size=333&style=adventurer",
                               "size=400",
                               "size=480",
                               "size=560&style=adventurer",
                               "size=600&coordinates=1",
                               "size=640",
                               "size=720&frame=0&white=Botvinnik&black=Tal",
                               "size=720&coordinates=1&style=adventurer",
                               "size=800",
                               "size=1000"};
  if (argc > 1) sizes.assign(argv + 1, argv + argc);
  const char* const shapes[] = {"", "&arrows=Gg1f3,Rd8,Bb1b7,Yh2c7&squares=d4"};
  const char* show = std::getenv("QUALITY_SHOW");
  const bool byTheme = std::getenv("QUALITY_THEMES") != nullptr;
  std::printf("%-45s %22s   %22s\n", "size", "plain: mean, cell", "with shapes: mean, cell");
  for (const char* size : sizes) {
    double worstMean[2] = {}, worstCell[2] = {};
    std::string themeRows;
    for (const char* theme : themes) {
      double themeMean[2] = {}, themeCell[2] = {};
      for (const char* position : positions) {
        for (int s = 0; s < 2; ++s) {
          const std::string query = std::string(position) + "&theme=" + theme + "&" + size + shapes[s];
          const DiagramDescription d = ParseRequest(query);
          const TBGRABitmap png = renderer.Render(d);
          const std::vector<std::uint8_t> bytes = EncodeDiagram(renderer, d, "x.gif");
          Reader reader{&bytes};
          int error = 0;
          GifFileType* gif = DGifOpen(&reader, Read, &error);
          if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
            std::fprintf(stderr, "giflib cannot read %s\n", query.c_str());
            return 1;
          }
          const SavedImage& image = gif->SavedImages[0];
          const ColorMapObject* map = gif->SColorMap;
          const std::int32_t w = png.Width(), h = png.Height();
          double total[3] = {};
          double cellWorst = 0;
          for (int j = 0; j < 10; ++j) {
            for (int i = 0; i < 10; ++i) {
              double cell[3] = {};
              long count = 0;
              for (std::int32_t y = j * h / 10; y < (j + 1) * h / 10; ++y) {
                for (std::int32_t x = i * w / 10; x < (i + 1) * w / 10; ++x, ++count) {
                  const TBGRAPixel a = png.GetPixel(x, y);
                  const GifColorType b = map->Colors[static_cast<unsigned char>(image.RasterBits[y * w + x])];
                  cell[0] += std::abs(a.red - b.Red);
                  cell[1] += std::abs(a.green - b.Green);
                  cell[2] += std::abs(a.blue - b.Blue);
                }
              }
              for (int ch = 0; ch < 3; ++ch) {
                total[ch] += cell[ch];
                if (count > 0) cellWorst = std::max(cellWorst, cell[ch] / static_cast<double>(count));
              }
            }
          }
          DGifCloseFile(gif, &error);
          double mean = 0;
          for (int ch = 0; ch < 3; ++ch) mean = std::max(mean, total[ch] / static_cast<double>(png.PixelCount()));
          worstMean[s] = std::max(worstMean[s], mean);
          worstCell[s] = std::max(worstCell[s], cellWorst);
          themeMean[s] = std::max(themeMean[s], mean);
          themeCell[s] = std::max(themeCell[s], cellWorst);
          if (show != nullptr && cellWorst > std::atof(show)) std::printf("  %.2f %s\n", cellWorst, query.c_str());
        }
      }
      if (byTheme) {
        char row[160];
        std::snprintf(row, sizeof row, "  %-43s %10.3f %10.2f   %10.3f %10.2f\n", theme, themeMean[0], themeCell[0],
                      themeMean[1], themeCell[1]);
        themeRows += row;
      }
    }
    std::printf("%-45s %10.3f %10.2f   %10.3f %10.2f\n", size, worstMean[0], worstCell[0], worstMean[1], worstCell[1]);
    std::fputs(themeRows.c_str(), stdout);
  }
}
