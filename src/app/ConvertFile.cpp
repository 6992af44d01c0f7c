#include "app/ConvertFile.h"

#include "core/Crc32.h"
#include "image/ImageFile.h"

namespace kelvarin {

FileConversion convertHexFile(const std::string& hexPath, const std::string& imagePath) {
    FileConversion done;
    const FileRead hexFile = readHexFile(hexPath);
    if (hexFile.error) {
        done.failure = hexFile.error->description;
        return done;
    }
    const HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        done.failure = hexPath + ": " + conversion.refusal->message();
        return done;
    }
    if (const auto error = writeImageFile(imagePath, conversion.image)) {
        done.result = FileConversion::Result::NotWritten;
        done.failure = error->description;
        return done;
    }
    done.result = FileConversion::Result::Written;
    done.summary = describeSummary(conversion.summary);
    done.imageCrc = crc32(conversion.image);
    done.codeOutside = describeCodeOutside(conversion.summary);
    return done;
}

}  // namespace kelvarin
