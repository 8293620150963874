<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>LumoTranscoder</source>
        <translation>JRF+编辑工具</translation>
    </message>
</context>
<context>
    <name>xMessageBoxClass</name>
    <message>
        <source>xMessageBox</source>
        <translation>消息框</translation>
    </message>
    <message>
        <source>YES</source>
        <translation>确定</translation>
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
