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
<context>
    <name>xMessageBoxClass</name>
    <message>
        <source>xMessageBox</source>
        <translation>訊息框</translation>
    </message>
    <message>
        <source>YES</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>NO</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
</TS>
