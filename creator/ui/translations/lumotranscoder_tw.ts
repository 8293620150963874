<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>QObject</name>
    <message>
        <source>LumoTranscoder</source>
        <translation>JRF+編輯工具</translation>
    </message>
</context>
</TS>
