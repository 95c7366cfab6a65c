<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>Installer</name>
    <message>
        <source>Brevane Kiosk</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InstallerStatusDialog</name>
    <message>
        <source>Brevane Installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Important system software is now being installed on your computer...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not shut down your computer.  It will automatically reboot when the installation is complete.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not use the start menu.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activating Fileset(s)...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QuitRunningProcessDialog</name>
    <message>
        <source>Quit All Running Processes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Important System Software is to be installed on this computer...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please save your work and exit all programs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The following applications are preventing this installation from taking place.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delay</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>for</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start Installation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[Reboot deadline information...]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installation will begin automatically in %1 seconds...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 programs active</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This update is now mandatory and cannot be delayed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can delay the installation until %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can delay the installation.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>deadline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>till</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>15 Minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>30 Minutes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1 Hour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 Hours</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
