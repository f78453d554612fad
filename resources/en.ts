<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>Port Setting</source>
        <translation>Port Setting</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>Setting</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>Please select at least one application.</source>
        <translation>Please select at least one application.</translation>
    </message>
    <message>
        <source>Serial port open failed</source>
        <translation>Serial port open failed</translation>
    </message>
    <message>
        <source>Settings have been saved.</source>
        <translation>Settings have been saved.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>Path</translation>
    </message>
    <message>
        <source>The program already exists in the list.</source>
        <translation>The program already exists in the list.</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>Please select the executable file</source>
        <translation>Please select the executable file</translation>
    </message>
    <message>
        <source>Please fill in the program name.</source>
        <translation>Please fill in the program name.</translation>
    </message>
    <message>
        <source>Please fill in the program path.</source>
        <translation>Please fill in the program path.</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>Select File</translation>
    </message>
    <message>
        <source>An instance has already been running.</source>
        <translation>An instance has already been running.</translation>
    </message>
    <message>
        <source>The program name cannot contain / or \.</source>
        <translation>The program name cannot contain / or \.</translation>
    </message>
    <message>
        <source>The program cannot add itself to the list.</source>
        <translation>The program cannot add itself to the list.</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>Start at login</translation>
    </message>
    <message>
        <source>Display on %1</source>
        <translation>Display on %1</translation>
    </message>
    <message>
        <source>No display found</source>
        <translation>No display found</translation>
    </message>
    <message>
        <source>Connection lost, waiting for %1</source>
        <translation>Connection lost, waiting for %1</translation>
    </message>
    <message>
        <source>%1 open</source>
        <translation>%1 open</translation>
    </message>
    <message>
        <source>Searching for the display…</source>
        <translation>Searching for the display…</translation>
    </message>
    <message>
        <source>Search for the display</source>
        <translation>Search for the display</translation>
    </message>
    <message>
        <source>Programs</source>
        <translation>Programs</translation>
    </message>
    <message>
        <source>Space selects or deselects a program. OK sends the selected programs to the display.</source>
        <translation>Space selects or deselects a program. OK sends the selected programs to the display.</translation>
    </message>
</context>
</TS>
