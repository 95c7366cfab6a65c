<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>BV::MainController</name>
    <message>
        <source>Running...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Client is archived.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Installing %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blocked by local restriction</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to BV Server...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
