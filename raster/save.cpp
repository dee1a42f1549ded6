// SaveImageFile: the format follows the name's extension. The image is
// encoded in memory first; only complete bytes reach the file, so every
// refusal and encoder failure leaves an existing file as it was. A drawn
// PNG's file is created while its streams are ended.
#include <string>
#include <utility>

#include "base/failure.h"
#include "raster/file_output.h"
#include "raster/raster.h"
#include "raster/writers/format_table.h"
#include "raster/writers/writers.h"

namespace fenvista {

std::vector<std::uint8_t> EncodeImageFile(const TBGRABitmap& image, const std::string& fileName,
                                          const EncodeSettings& settings) {
  using namespace writers;
  const FormatEntry* entry = FindFormat(ExtensionOf(fileName));
  if (entry == nullptr) throw Exception(std::string(kFormatUnknown));
  if (entry->format == ImageFormat::Xpm && image.PixelCount() > kXpmMaxPixels) {
    throw Exception(std::string(kXpmTooBig));
  }
  if (entry->encoder == nullptr) throw Exception(std::string(entry->refusal));
  if (settings.fastDeflate && entry->format == ImageFormat::Png) return EncodePngFast(image);
  return entry->encoder(image);
}

std::vector<std::uint8_t> EncodeImageFile(TBGRABitmap&& image, const std::string& fileName,
                                          const EncodeSettings& settings) {
  using namespace writers;
  const FormatEntry* entry = FindFormat(ExtensionOf(fileName));
  if (settings.fastDeflate && entry != nullptr && entry->format == ImageFormat::Png && entry->encoder != nullptr) {
    TBGRABitmap consumed = std::move(image);
    return EncodePngFastInPlace(consumed);
  }
  return EncodeImageFile(static_cast<const TBGRABitmap&>(image), fileName, settings);
}

void SaveImageFile(const TBGRABitmap& image, const std::string& fileName) {
  WriteWholeFile(fileName, EncodeImageFile(image, fileName));
}

void SaveImageFile(TBGRABitmap&& image, const std::string& fileName) {
  using namespace writers;
  const FormatEntry* entry = FindFormat(ExtensionOf(fileName));
  if (entry != nullptr && entry->format == ImageFormat::Png && entry->encoder != nullptr) {
    TBGRABitmap consumed = std::move(image);
    WriteWholeFile(fileName, EncodePngInPlace(consumed));
    return;
  }
  SaveImageFile(static_cast<const TBGRABitmap&>(image), fileName);
}

void SaveDrawnImageFile(const std::string& fileName, const std::function<TBGRABitmap(const RowsFinal&)>& draw) {
  using namespace writers;
  const FormatEntry* entry = FindFormat(ExtensionOf(fileName));
  if (entry == nullptr || entry->format != ImageFormat::Png || entry->encoder == nullptr) {
    SaveImageFile(draw(RowsFinal()), fileName);
    return;
  }
  PngRowStream stream;
  TBGRABitmap picture = draw([&stream](const TBGRABitmap& drawn, std::int32_t rows) { stream.RowsFinal(drawn, rows); });
  // The picture is done, so the file is created now, as saving it would
  // create it before writing, while zlib ends its stream on its own thread
  // and before libdeflate makes its stream here: creating or truncating a
  // file takes a good part of a millisecond on ext4. (A thread of its own
  // for it waited for a core on a loaded machine.) A failure to create it
  // is the one reported, as it comes first; a failure of the encoder
  // leaves the file created.
  OutputFile file(fileName);
  const Bytes bytes = stream.Finish(picture);
  file.WriteAllAndClose(bytes);
}

}  // namespace fenvista
