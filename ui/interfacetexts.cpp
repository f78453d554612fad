/*
 * Holds the interface texts as global strings and fills them all in one pass. They are empty until
 * buildInterfaceTexts() first runs, so that call belongs after the catalogs are installed and
 * before a window reads a text. A widget keeps its own copy of a text it was given, so a later
 * call changes these strings but not what existing widgets show.
 */
#include "interfacetexts.h"

#include <QObject>

QString textPortSetting;
QString textChinese;
QString textEnglish;
QString textLanguage;
QString textSetting;
QString textTitle;
QString textExit;
QString textAdd;
QString textSelectAtLeastOne;
QString textPortOpenFailed;
QString textSettingsSaved;
QString textOK;
QString textCancel;
QString textName;
QString textPath;
QString textProgramExists;
QString textBrowse;
QString textSelectExecutable;
QString textFillName;
QString textFillPath;
QString textSelectFile;
QString textAlreadyRunning;
QString textNameHasSeparator;
QString textCannotAddItself;
QString textStartAtLogin;
QString textDisplayOnPort;
QString textNoDisplayFound;
QString textConnectionLost;
QString textPortOpen;
QString textSearchingForDisplay;
QString textSearchForDisplay;
QString textPrograms;
QString textProgramsDescription;

// Each literal is both the key looked up in the catalogs and the text used when none has it.
// Rewording one here therefore loses its translation until the catalogs carry the new wording too.
void buildInterfaceTexts()
{
    // Every entry of the catalogs lives in the context "QObject".
    textPortSetting = QObject::tr("Port Setting");
    textChinese = QObject::tr("Chinese");
    textEnglish = QObject::tr("English");
    textLanguage = QObject::tr("Language");
    textSetting = QObject::tr("Setting");
    // No catalog translates the title: it reads the same in every language.
    textTitle = QObject::tr("Vantor Assistant");
    textExit = QObject::tr("Exit");
    textAdd = QObject::tr("Add");
    textSelectAtLeastOne = QObject::tr("Please select at least one application.");
    textPortOpenFailed = QObject::tr("Serial port open failed");
    textSettingsSaved = QObject::tr("Settings have been saved.");
    textOK = QObject::tr("OK");
    textCancel = QObject::tr("Cancel");
    textName = QObject::tr("Name");
    textPath = QObject::tr("Path");
    textProgramExists = QObject::tr("The program already exists in the list.");
    textBrowse = QObject::tr("Browse");
    textSelectExecutable = QObject::tr("Please select the executable file");
    textFillName = QObject::tr("Please fill in the program name.");
    textFillPath = QObject::tr("Please fill in the program path.");
    textSelectFile = QObject::tr("Select File");
    textAlreadyRunning = QObject::tr("An instance has already been running.");
    // The doubled backslash is C++ escaping: the text and its catalog key hold a single one.
    textNameHasSeparator = QObject::tr("The program name cannot contain / or \\.");
    textCannotAddItself = QObject::tr("The program cannot add itself to the list.");
    textStartAtLogin = QObject::tr("Start at login");
    // tr() leaves %1 in place, so this is a pattern until arg() fills it: COM3 gives "Display on
    // COM3". Translations have to keep the marker.
    textDisplayOnPort = QObject::tr("Display on %1");
    textNoDisplayFound = QObject::tr("No display found");
    textConnectionLost = QObject::tr("Connection lost, waiting for %1");
    textPortOpen = QObject::tr("%1 open");
    // The ellipsis is one non-ASCII character and part of the key; three dots would not match its
    // catalog entry.
    textSearchingForDisplay = QObject::tr("Searching for the display…");
    textSearchForDisplay = QObject::tr("Search for the display");
    textPrograms = QObject::tr("Programs");
    // OK is spelled out here, not taken from textOK, so a new button caption has to be changed in
    // both.
    textProgramsDescription =
        QObject::tr("Space selects or deselects a program. OK sends the selected programs to the display.");
}
