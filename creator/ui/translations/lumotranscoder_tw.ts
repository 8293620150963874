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
<context>
    <name>xMediaInfoClass</name>
    <message>
        <source>Media Info</source>
        <translation>媒體資訊</translation>
    </message>
    <message>
        <source>source file</source>
        <translation>來源檔案</translation>
    </message>
    <message>
        <source>file type :</source>
        <translation>檔案類型：</translation>
    </message>
    <message>
        <source>resolution :</source>
        <translation>解析度：</translation>
    </message>
    <message>
        <source>video type :</source>
        <translation>視訊類型：</translation>
    </message>
    <message>
        <source>audio type :</source>
        <translation>音訊類型：</translation>
    </message>
    <message>
        <source>video rate :</source>
        <translation>視訊幀率：</translation>
    </message>
    <message>
        <source>file size :</source>
        <translation>檔案大小：</translation>
    </message>
    <message>
        <source>dest file</source>
        <translation>目標檔案</translation>
    </message>
    <message>
        <source>expect size :</source>
        <translation>預計大小：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
</context>
<context>
    <name>xMediaInfo_ui</name>
    <message>
        <source>Media Info</source>
        <translation>媒體資訊</translation>
    </message>
</context>
<context>
    <name>xParameterExClass</name>
    <message>
        <source>Setting</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>mode:</source>
        <translation>模式：</translation>
    </message>
    <message>
        <source>Full HD</source>
        <translation>全高清</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>高清</translation>
    </message>
    <message>
        <source>SD</source>
        <translation>標清</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自訂</translation>
    </message>
    <message>
        <source>resolution:</source>
        <translation>解析度：</translation>
    </message>
    <message>
        <source>lock aspect</source>
        <translation>鎖定比例</translation>
    </message>
    <message>
        <source>encode:</source>
        <translation>編碼：</translation>
    </message>
    <message>
        <source>Lossless Transcode(Only JRF and MP4 format)</source>
        <translation>無損轉碼（僅限 JRF 和 MP4 格式）</translation>
    </message>
    <message>
        <source>v bitrate:</source>
        <translation>視訊碼率：</translation>
    </message>
    <message>
        <source>Export JRP file</source>
        <translation>匯出 JRP 檔案</translation>
    </message>
    <message>
        <source>a bitrate:</source>
        <translation>音訊碼率：</translation>
    </message>
    <message>
        <source>speed:</source>
        <translation>速度：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>xParameterEx_ui</name>
    <message>
        <source>Ultra</source>
        <translation>極快</translation>
    </message>
    <message>
        <source>Super</source>
        <translation>超快</translation>
    </message>
    <message>
        <source>Very fast</source>
        <translation>很快</translation>
    </message>
    <message>
        <source>Faster</source>
        <translation>較快</translation>
    </message>
    <message>
        <source>Fast</source>
        <translation>快</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>中等</translation>
    </message>
    <message>
        <source>Slow</source>
        <translation>慢</translation>
    </message>
    <message>
        <source>Slower</source>
        <translation>較慢</translation>
    </message>
    <message>
        <source>unchange</source>
        <translation>不變</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>設定</translation>
    </message>
</context>
<context>
    <name>xTableItemDelegate</name>
    <message>
        <source>Failed</source>
        <translation>失敗</translation>
    </message>
</context>
<context>
    <name>xUploadTableModel</name>
    <message>
        <source>Select</source>
        <translation>選擇</translation>
    </message>
</context>
<context>
    <name>xUploadTable_ui</name>
    <message>
        <source>Select</source>
        <translation>選擇</translation>
    </message>
    <message>
        <source>Tag</source>
        <translation>標籤</translation>
    </message>
    <message>
        <source>Film</source>
        <translation>影片</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>進度</translation>
    </message>
</context>
<context>
    <name>xUpload_ui</name>
    <message>
        <source>Generate Image seed</source>
        <translation>產生圖種</translation>
    </message>
    <message>
        <source>Gen Seed</source>
        <translation>產生圖種</translation>
    </message>
    <message>
        <source>Colse</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Please select at least one tag!</source>
        <translation>請至少選擇一個標籤！</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Connect server...failure</source>
        <translation>連線伺服器...失敗</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Complete</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>Image seed has already generated </source>
        <translation>已產生圖種 </translation>
    </message>
    <message>
        <source>,Failed </source>
        <translation>，失敗 </translation>
    </message>
    <message>
        <source> View pictures?</source>
        <translation> 檢視圖片？</translation>
    </message>
</context>
</TS>
