/*
 * Finds the desktop's font DPI in two kinds of text handed in by the caller: X resource lines and
 * the binary XSETTINGS block. Both functions return whole dots per inch, and 0 when the entry is
 * missing or not positive. The binary reader moves one position forward through the block, and its
 * read helpers check the remaining length before they touch a byte.
 */
#include "desktopdpi_posix.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace platform {

namespace {

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Reads the XSETTINGS layout: a byte-order byte, 3 unused, the serial, the
// count, then per setting its type, an unused byte, the name's length, the
// name padded to 4, the serial of its last change and its value (an INT32; a
// string's length and bytes padded to 4; a colour's 4 CARD16).
class SettingsReader
{
public:
    explicit SettingsReader(const std::string &bytes) : bytes(bytes) {}

    int dpi()
    {
        if (bytes.size() < 12)
            return 0;
        bigEndian = bytes[0] != 0;
        // Skips the order byte, 3 unused bytes and the serial, to land on the count at bytes 8 to
        // 11.
        position = 8;
        uint32_t count = 0;
        if (!card32(&count))
            return 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t type = 0;
            uint16_t nameLength = 0;
            uint32_t serial = 0;
            std::string name;
            // Settings before the wanted one must be read in full too, since only their lengths
            // tell where the next one starts.
            if (!card8(&type) || !skip(1) || !card16(&nameLength) || !text(nameLength, &name) || !card32(&serial))
                return 0;
            switch (type) {
            case 0: {  // integer
                uint32_t value = 0;
                if (!card32(&value))
                    return 0;
                const int32_t signedValue = static_cast<int32_t>(value);
                // The value is in 1024ths of a DPI, rounded to the nearest: 98304 gives 96, and
                // 100000 (97.66) gives 98.
                if (name == "Xft/DPI")
                    return signedValue > 0 ? (signedValue + 512) / 1024 : 0;
                break;
            }
            case 1: {  // string
                uint32_t length = 0;
                std::string ignored;
                if (!card32(&length) || !text(length, &ignored))
                    return 0;
                break;
            }
            case 2:  // colour
                if (!skip(8))
                    return 0;
                break;
            // The size of an unknown type's value is not known, so the next setting cannot be
            // found.
            default:
                return 0;
            }
        }
        return 0;
    }

private:
    bool skip(size_t n)
    {
        // position never passes the end, so this unsigned subtraction cannot wrap.
        if (bytes.size() - position < n)
            return false;
        position += n;
        return true;
    }
    // The cast keeps a byte such as 0xF0 from being sign-extended over the higher bytes where char
    // is signed.
    uint32_t byteAt(size_t i) const { return static_cast<uint8_t>(bytes[position + i]); }
    bool card8(uint8_t *value)
    {
        if (bytes.size() - position < 1)
            return false;
        *value = static_cast<uint8_t>(byteAt(0));
        return skip(1);
    }
    bool card16(uint16_t *value)
    {
        if (bytes.size() - position < 2)
            return false;
        *value = static_cast<uint16_t>(bigEndian ? (byteAt(0) << 8 | byteAt(1)) : (byteAt(1) << 8 | byteAt(0)));
        return skip(2);
    }
    bool card32(uint32_t *value)
    {
        if (bytes.size() - position < 4)
            return false;
        *value = bigEndian ? (byteAt(0) << 24 | byteAt(1) << 16 | byteAt(2) << 8 | byteAt(3))
                           : (byteAt(3) << 24 | byteAt(2) << 16 | byteAt(1) << 8 | byteAt(0));
        return skip(4);
    }
    bool text(size_t length, std::string *out)
    {
        // Rounded up to a multiple of 4: the 7 characters of "Xft/DPI" take 8 bytes, of which 7
        // are returned.
        const size_t padded = (length + 3) / 4 * 4;
        if (bytes.size() - position < padded)
            return false;
        *out = bytes.substr(position, length);
        return skip(padded);
    }

    // A reference, so the string must outlive the reader.
    const std::string &bytes;
    size_t position = 0;
    bool bigEndian = false;
};

}  // namespace

int resourcesDpi(const std::string &resources)
{
    std::istringstream lines(resources);
    std::string line;
    int dpi = 0;
    // The last line of the name counts, as for xrdb.
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "Xft.dpi")
            continue;
        const std::string value = trimmed(line.substr(colon + 1));
        char *end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        // An unreadable or non-positive value sets 0 even after a good earlier line; 95.5 becomes
        // 96.
        dpi = end != value.c_str() && number > 0 ? static_cast<int>(number + 0.5) : 0;
    }
    return dpi;
}

int xsettingsDpi(const std::string &settings)
{
    return SettingsReader(settings).dpi();
}

}  // namespace platform
