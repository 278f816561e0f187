<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>QLocalizer</name>
    <message>
        <source>Print</source>
        <translation>Печать (Qt)</translation>
    </message>
    <message>
        <source>Only in Qt&apos;s file</source>
        <translation>Только в файле Qt</translation>
    </message>
</context>
</TS>
