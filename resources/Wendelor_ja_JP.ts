<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Hemra</name>
    <message>
        <source>Action</source>
        <translation>動作</translation>
    </message>
    <message>
        <source>Key File Name</source>
        <translation>keyファイル名</translation>
    </message>
    <message>
        <source>Name on Hemra</source>
        <translation>Hemra名</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>ポート</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状態</translation>
    </message>
    <message>
        <source>Wendelor</source>
        <translation>Wendelor</translation>
    </message>
    <message>
        <source>Wendelor.key</source>
        <translation>Wendelor.key</translation>
    </message>
</context>
</TS>
