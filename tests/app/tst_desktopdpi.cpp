// The X11 desktop's scale as the program reads it before the toolkit starts:
// Xft.dpi from the X resources' text, Xft/DPI from an XSETTINGS property (in
// both byte orders, among settings of every type), and the DPI handed to the
// toolkit. The end-to-end scaling test has the same rules on real X servers.
#include <QtTest>

#include <string>

#include "platform/gui/desktopdpi_posix.h"

namespace {

// An _XSETTINGS_SETTINGS property as a settings manager writes it.
class SettingsBlob
{
public:
    // The byte order is fixed here because every later append encodes its numbers at once; it
    // can't be switched halfway through a blob.
    explicit SettingsBlob(bool bigEndian) : big(bigEndian) {}

    // Returns the builder itself, as the other setters do, so settings chain in the order they
    // should appear in the property. The value is a single 32-bit number and needs no padding.
    SettingsBlob &integer(const std::string &name, int value)
    {
        header(0, name);
        card32(static_cast<uint32_t>(value));
        ++count;
        return *this;
    }
    SettingsBlob &string(const std::string &name, const std::string &value)
    {
        header(1, name);
        // The length written is that of the text without its padding, so a reader has to round it
        // up to a multiple of four to find the next setting: "Adwaita" is stored as 7 but takes 8
        // bytes.
        card32(static_cast<uint32_t>(value.size()));
        padded(value);
        ++count;
        return *this;
    }
    SettingsBlob &colour(const std::string &name)
    {
        header(2, name);
        // Four 16-bit channels, 8 bytes in all. The bytes are all equal, so the value is the same
        // in both byte orders, and it already ends on a four-byte boundary.
        body.append(8, '\x7f');
        ++count;
        return *this;
    }
    // The 12-byte head is built last, in a second builder of the same byte order, because the
    // number of settings is only known once all have been added. The count passed on is this
    // object's, not the head's own, which stays 0.
    std::string bytes() const
    {
        SettingsBlob head(big);
        head.body.push_back(big ? 1 : 0);
        head.body.append(3, '\0');
        head.card32(7);  // serial
        head.card32(count);
        return head.body + body;
    }

private:
    void header(char type, const std::string &name)
    {
        body.push_back(type);
        body.push_back('\0');
        // The name's length field has 16 bits, so a name must stay below 65536 bytes.
        const uint16_t length = static_cast<uint16_t>(name.size());
        if (big) {
            body.push_back(char(length >> 8));
            body.push_back(char(length & 0xff));
        } else {
            body.push_back(char(length & 0xff));
            body.push_back(char(length >> 8));
        }
        padded(name);
        card32(3);  // last change
    }
    void padded(const std::string &text)
    {
        body += text;
        // The outer remainder keeps a text that already fits from getting four extra zeros: 7
        // bytes get 1, 10 get 2 and 8 get none.
        body.append((4 - text.size() % 4) % 4, '\0');
    }
    void card32(uint32_t value)
    {
        // Shifting the value, not copying its memory, makes the result independent of the host's
        // byte order. 196608 (0x00030000) becomes 00 03 00 00 in big-endian and 00 00 03 00 in
        // little-endian.
        for (int i = 0; i < 4; ++i)
            body.push_back(char(big ? value >> (24 - 8 * i) : value >> (8 * i)));
    }

    bool big;
    uint32_t count = 0;
    std::string body;
};

}  // namespace

class TestDesktopDpi : public QObject
{
    Q_OBJECT

private slots:
    void xftDpiFromTheResources_data()
    {
        QTest::addColumn<QString>("resources");
        QTest::addColumn<int>("dpi");
        QTest::newRow("none") << "" << 0;
        QTest::newRow("as xrdb writes it") << "Xcursor.size:\t24\nXft.dpi:\t192\nXft.antialias:\t1\n" << 192;
        // Blanks before the colon are accepted, and the fraction is rounded rather than cut off,
        // which would give 143.
        QTest::newRow("blanks, a fraction") << "Xft.dpi :  143.9\n" << 144;
        QTest::newRow("the last one counts") << "Xft.dpi:\t96\nXft.dpi:\t120\n" << 120;
        QTest::newRow("another program's dpi") << "Emacs.dpi:\t200\n*dpi:\t200\n" << 0;
        QTest::newRow("not a number") << "Xft.dpi:\tlarge\n" << 0;
    }
    void xftDpiFromTheResources()
    {
        QFETCH(QString, resources);
        QFETCH(int, dpi);
        QCOMPARE(platform::resourcesDpi(resources.toStdString()), dpi);
    }

    void xftDpiFromXSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("dpi");
        for (bool big : {false, true}) {
            const char *order = big ? "big-endian" : "little-endian";
            // Each call starts a fresh builder, so no row inherits another's settings. The chained
            // references are to a temporary, which lives until bytes() has returned its own copy.
            const auto blob = [big] { return SettingsBlob(big); };
            QTest::addRow("%s: Xft/DPI alone", order)
                << QByteArray::fromStdString(blob().integer("Xft/DPI", 192 * 1024).bytes()) << 192;
            // XSETTINGS carries the DPI in 1024ths, so 147456 is 144. The reader must step over a
            // padded string, a colour and another integer to reach it.
            QTest::addRow("%s: after a string and a colour", order)
                << QByteArray::fromStdString(blob().string("Net/ThemeName", "Adwaita")
                                                 .colour("Gtk/Colour")
                                                 .integer("Xft/Antialias", 1)
                                                 .integer("Xft/DPI", 147456)
                                                 .bytes())
                << 144;
            QTest::addRow("%s: without Xft/DPI", order)
                << QByteArray::fromStdString(blob().integer("Xft/Hinting", 1).bytes()) << 0;
            // The whole blob is 32 bytes: 12 of head, 4 of type and length, 8 of padded name, 4 of
            // serial and 4 of value. Twenty bytes end inside the name, and the answer must be 0.
            QTest::addRow("%s: cut short", order)
                << QByteArray::fromStdString(blob().integer("Xft/DPI", 192 * 1024).bytes()).left(20) << 0;
        }
        QTest::newRow("empty") << QByteArray() << 0;
    }
    void xftDpiFromXSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(int, dpi);
        QCOMPARE(platform::xsettingsDpi(settings.toStdString()), dpi);
    }

    // What goes to the toolkit as QT_FONT_DPI: nothing where it reads Xft.dpi
    // itself, Xft/DPI where only the settings manager says it, else 96.
    void dpiHandedToTheToolkit_data()
    {
        QTest::addColumn<int>("resources");
        QTest::addColumn<int>("xsettings");
        QTest::addColumn<int>("fontDpi");
        QTest::newRow("the desktop says nothing: 100 %") << 0 << 0 << 96;
        QTest::newRow("Xft.dpi: the toolkit's own") << 192 << 0 << 0;
        QTest::newRow("Xft.dpi and Xft/DPI: the toolkit's own") << 192 << 144 << 0;
        QTest::newRow("only Xft/DPI") << 0 << 144 << 144;
    }
    void dpiHandedToTheToolkit()
    {
        QFETCH(int, resources);
        QFETCH(int, xsettings);
        QFETCH(int, fontDpi);
        platform::DesktopDpi dpi;
        // Held true for every row, so only the two DPI values decide the result.
        dpi.reached = true;
        dpi.resources = resources;
        dpi.xsettings = xsettings;
        QCOMPARE(platform::fontDpiFor(dpi), fontDpi);
    }
};

QTEST_GUILESS_MAIN(TestDesktopDpi)
#include "tst_desktopdpi.moc"
