<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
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
    <name>xMessageBox</name>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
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
    <name>xToolsClass</name>
    <message>
        <source>xTools</source>
        <translation>播放工具</translation>
    </message>
</context>
<context>
    <name>xGoToWndClass</name>
    <message>
        <source>Jump</source>
        <translation>跳轉</translation>
    </message>
    <message>
        <source>HH</source>
        <translation>時</translation>
    </message>
    <message>
        <source>MM</source>
        <translation>分</translation>
    </message>
    <message>
        <source>SS</source>
        <translation>秒</translation>
    </message>
    <message>
        <source>MS</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <source>Go</source>
        <translation>轉到</translation>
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
<context>
    <name>xImportJRPDialog</name>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.ui" line="6"/>
        <source>Export JRP</source>
        <translation>導出JRP</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.ui" line="9"/>
        <source>Exporting:</source>
        <translation>正在導出：</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.ui" line="18"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>xImportJRP_ui</name>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="40"/>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="84"/>
        <source>Export JRP</source>
        <translation>導出JRP</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="41"/>
        <source>Exporting:</source>
        <translation>正在導出：</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="62"/>
        <source>Import JRP</source>
        <translation>導入JRP</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="158"/>
        <source>The video file cannot be hashed.Import failing!</source>
        <translation>無法計算視頻文件的哈希值，導入失敗！</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="165"/>
        <source>The JRP file cannot be read.Import failing!</source>
        <translation>無法讀取JRP文件，導入失敗！</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="249"/>
        <source>Importing </source>
        <translation>正在導入 </translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="249"/>
        <source>Exporting </source>
        <translation>正在導出 </translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="264"/>
        <source>Export Successful</source>
        <translation>導出成功</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="267"/>
        <source>Export failing:%1</source>
        <translation>導出失敗：%1</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="270"/>
        <source>Import Successful</source>
        <translation>導入成功</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="273"/>
        <source>Hash is diffirent.Import failing!</source>
        <translation>哈希值不同，導入失敗！</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="275"/>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
</context>
<context>
    <name>xSubTitleClass_ui</name>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="6"/>
        <source>Set Subtitle</source>
        <translation>設置字幕</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="10"/>
        <source>Subtitle:</source>
        <translation>字幕：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="18"/>
        <source>Add subtitle:</source>
        <translation>添加字幕：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="35"/>
        <source>Font:</source>
        <translation>字體：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="43"/>
        <source>Size:</source>
        <translation>大小：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="68"/>
        <source>Position:</source>
        <translation>位置：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="72"/>
        <source>top</source>
        <translation>頂部</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="73"/>
        <source>bottom</source>
        <translation>底部</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="79"/>
        <source>Time offset:</source>
        <translation>時間偏移：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="89"/>
        <source>ms</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="94"/>
        <source>Font color:</source>
        <translation>字體顏色：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="102"/>
        <source>outline:</source>
        <translation>描邊：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="128"/>
        <source>Audio Streams:</source>
        <translation>音頻流：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="135"/>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="140"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>xSubTitle_ui</name>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="27"/>
        <source>Set Subtitle</source>
        <translation>設置字幕</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="57"/>
        <source>Hide inner subtitle</source>
        <translation>隱藏內嵌字幕</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="91"/>
        <source>None</source>
        <translation>無</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="120"/>
        <source>Select subtitle file</source>
        <translation>選擇字幕文件</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="121"/>
        <source>subtitle file(*.srt *.ass *.ssa *.sub *.idx *.smi *.txt)</source>
        <translation>字幕文件(*.srt *.ass *.ssa *.sub *.idx *.smi *.txt)</translation>
    </message>
</context>
<context>
    <name>xTableView_ui</name>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="54"/>
        <source>Source</source>
        <translation>來源檔案</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="77"/>
        <source>Add TAG</source>
        <translation>添加標籤</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="78"/>
        <source>Up</source>
        <translation>上移</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="79"/>
        <source>Down</source>
        <translation>下移</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="80"/>
        <source>Play output file</source>
        <translation>播放輸出文件</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="81"/>
        <source>Open source folder</source>
        <translation>開啟來源資料夾</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="82"/>
        <source>Open output folder</source>
        <translation>打開輸出文件夾</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="83"/>
        <source>Set subtitle</source>
        <translation>設置字幕</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="84"/>
        <source>Import JRP</source>
        <translation>導入JRP</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="85"/>
        <source>Export JRP</source>
        <translation>導出JRP</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="86"/>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="87"/>
        <source>Clear task list</source>
        <translation>清空任務列表</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="88"/>
        <source>Media information</source>
        <translation>媒體信息</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="90"/>
        <source>Edit TAG</source>
        <translation>編輯標籤</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="91"/>
        <source>Delete TAG</source>
        <translation>刪除標籤</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="92"/>
        <source>Clear TAG</source>
        <translation>清除標籤</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="260"/>
        <source>Pause</source>
        <translation>暫停</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="264"/>
        <source>Complete</source>
        <translation>完成</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="268"/>
        <source>Error</source>
        <translation>錯誤</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="471"/>
        <source>Are you sure to remove all files?</source>
        <translation>確定要移除所有文件嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="506"/>
        <source>Audio Stream %1</source>
        <translation>音頻流 %1</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="528"/>
        <source>Select a jrp file to open</source>
        <translation>選擇要打開的jrp文件</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="529"/>
        <location filename="../tasklist/xTableView_ui.cpp" line="539"/>
        <source>JRP files (*.jrp)</source>
        <translation>JRP文件 (*.jrp)</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="539"/>
        <source>Save to</source>
        <translation>保存到</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="555"/>
        <source>The tag will be removed,are you sure?</source>
        <translation>標籤將被刪除，確定嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="562"/>
        <source>All of tags will be removed,are you sure?</source>
        <translation>所有標籤將被刪除，確定嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="579"/>
        <source>The file is converting now.Do you sure?</source>
        <translation>文件正在轉換，確定嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="582"/>
        <source>The file is editing now.Discard it?</source>
        <translation>文件正在編輯，放棄編輯嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="584"/>
        <source>The file has tag.Do you sure?</source>
        <translation>文件含有標籤，確定嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="616"/>
        <source>The file is converting now.Can not remove it!</source>
        <translation>文件正在轉換，無法移除！</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="620"/>
        <source>The tag is editing now.Can not remove it!</source>
        <translation>標籤正在編輯，無法移除！</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="623"/>
        <source>Do you sure to remove the tag?</source>
        <translation>確定要刪除標籤嗎？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="647"/>
        <source>The adding file contains non-video format files!</source>
        <translation>添加的文件中含有非視頻格式的文件！</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="649"/>
        <source>The video duration is not enough!</source>
        <translation>視頻時長不足！</translation>
    </message>
    <message>
        <source>Not added: a file name with a line break cannot be kept in the project. Rename the file and add it again.
%1</source>
        <translation>未添加：檔名含有換行符的檔案無法保存在專案中。請重新命名檔案後再加入。
%1</translation>
    </message>
</context>
<context>
    <name>xVideoWnd_ui</name>
    <message>
        <location filename="../video/xVideoWnd_ui.cpp" line="192"/>
        <source>Position error!</source>
        <translation>位置錯誤！</translation>
    </message>
    <message>
        <source>There was a video tag on current frame!</source>
        <translation>當前幀已有視頻標籤！</translation>
    </message>
    <message>
        <source>It is unable to add clip now!</source>
        <translation>現在無法添加標籤！</translation>
    </message>
</context>
<context>
    <name>xEditTagWnd</name>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="140"/>
        <source>Select one files to open</source>
        <translation>選擇要開啟的檔案</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="141"/>
        <source>image files (*.png *.bmp *.gif *.jpg *.jpeg)</source>
        <translation>圖片檔案 (*.png *.bmp *.gif *.jpg *.jpeg)</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="145"/>
        <source>The image unsupported!</source>
        <translation>不支援該圖片！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="165"/>
        <source>The duration of tug must more than 5 seconds!</source>
        <translation>標籤時長必須大於5秒！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="166"/>
        <source>Image can not be empty!</source>
        <translation>圖片不能為空！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="167"/>
        <source>Film name empty!</source>
        <translation>影片名稱為空！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="169"/>
        <source>Title empty!</source>
        <translation>標題為空！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="170"/>
        <source>The size of  title size should be less than 20 word!</source>
        <translation>標題長度應少於20個字！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="171"/>
        <source>Invalid format of title description!</source>
        <translation>標題格式無效！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="173"/>
        <source>The size of author size should be less than 20 word!</source>
        <translation>作者長度應少於20個字！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="175"/>
        <source>The size of description should be less than 200 word!</source>
        <translation>描述長度應少於200個字！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="177"/>
        <source>Please input URL!</source>
        <translation>請輸入網址！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="178"/>
        <source>URL format error!</source>
        <translation>網址格式錯誤！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="179"/>
        <source>URL error!</source>
        <translation>網址錯誤！</translation>
    </message>
</context>
<context>
    <name>xEditTagWndClass</name>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="26"/>
        <source>xEditTagWnd</source>
        <translation>xEditTagWnd</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="120"/>
        <source>Save</source>
        <translation>儲存</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="139"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="177"/>
        <source>Select</source>
        <translation>選擇</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="205"/>
        <source>Film:</source>
        <translation>影片：</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="215"/>
        <source>*</source>
        <translation>*</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="250"/>
        <source>Author:</source>
        <translation>作者：</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="295"/>
        <source>Title:</source>
        <translation>標題：</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="340"/>
        <source>URL:</source>
        <translation>網址：</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="385"/>
        <source>Description:</source>
        <translation>描述：</translation>
    </message>
</context>
<context>
    <name>xClipView_ui</name>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="72"/>
        <source>Edit</source>
        <translation>編輯</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="73"/>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="74"/>
        <source>Export select tag</source>
        <translation>導出選中標籤</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="75"/>
        <source>Export all tag</source>
        <translation>導出全部標籤</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="76"/>
        <source>Import from jrp file</source>
        <translation>從jrp文件導入</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="77"/>
        <source>Generate Picnote</source>
        <translation>生成Picnote</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="78"/>
        <source>All generate Picnote</source>
        <translation>全部生成Picnote</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="322"/>
        <source>The file is converting now.Can not remove it!</source>
        <translation>文件正在轉換，不能刪除！</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="325"/>
        <source>Do you sure to remove the tag?</source>
        <translation>確定要刪除標籤嗎？</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="382"/>
        <source>The tag will be removed,are you sure?</source>
        <translation>標籤將被刪除，確定嗎？</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="390"/>
        <source>Save File</source>
        <translation>保存文件</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="390"/>
        <source>JRP (*.jrp)</source>
        <translation>JRP (*.jrp)</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="413"/>
        <source>Select a jrp file to open</source>
        <translation>選擇要打開的jrp文件</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="413"/>
        <source>JRP files (*.jrp)</source>
        <translation>JRP文件 (*.jrp)</translation>
    </message>
</context>
<context>
    <name>xEditPanel_ui</name>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="40"/>
        <source>All TAG</source>
        <translation>全部標籤</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="41"/>
        <source>Only Mine</source>
        <translation>僅我的</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="42"/>
        <source>Only Checked</source>
        <translation>僅選中的</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="76"/>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="89"/>
        <source>It is unable to edit clip now!</source>
        <translation>現在無法編輯標籤！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="98"/>
        <source>Please add file to source list!</source>
        <translation>請添加文件到源列表！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="104"/>
        <source>Only preview file can add tags! Please double-click at file to add tag.</source>
        <translation>只有預覽的文件可以添加標籤！請雙擊文件以添加標籤。</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="109"/>
        <source>It is unable to add clip now!</source>
        <translation>現在無法添加標籤！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="115"/>
        <source>Video tag can not be add to the previous one minute!</source>
        <translation>視頻標籤不能添加到前一分鐘內！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="119"/>
        <source>There was a video tag on current frame!</source>
        <translation>當前幀已有視頻標籤！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="125"/>
        <source>Each file can only add 10 tags.New adding tag will not save into JRF file!</source>
        <translation>每個文件只能添加10個標籤，新添加的標籤將不會保存到JRF文件中！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="126"/>
        <source>Known</source>
        <translation>知道了</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="127"/>
        <source>Ignore</source>
        <translation>忽略</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="128"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>xEditPanel_uiClass</name>
    <message>
        <location filename="../tags/xEditPanel_ui.ui" line="21"/>
        <source>Frame Picture Switch</source>
        <translation>幀圖片切換</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.ui" line="31"/>
        <source>View Mode</source>
        <translation>查看模式</translation>
    </message>
</context>
<context>
    <name>LumoTranscoderClass</name>
    <message>
        <source>JRF+ Edit Tool</source>
        <translation>JRF+編輯工具</translation>
    </message>
</context>
<context>
    <name>xBottom_uiClass</name>
    <message>
        <source>Form</source>
        <translation>表單</translation>
    </message>
    <message>
        <source> save to:</source>
        <translation> 儲存到:</translation>
    </message>
</context>
<context>
    <name>xBottom_ui</name>
    <message>
        <source>Select folder</source>
        <translation>選擇資料夾</translation>
    </message>
</context>
<context>
    <name>xFrameTools_uiClass</name>
    <message>
        <source>xFrameTools_ui</source>
        <translation>工具列</translation>
    </message>
</context>
<context>
    <name>xFrameTools_ui</name>
    <message>
        <source>Fold</source>
        <translation>收合</translation>
    </message>
    <message>
        <source>Unfold</source>
        <translation>展開</translation>
    </message>
</context>
<context>
    <name>xTranscoder</name>
    <message>
        <source>You are editing a tag now.Do you want discard it?</source>
        <translation>您正在編輯標籤，是否放棄編輯？</translation>
    </message>
    <message>
        <source>Task completed, do you want to restart?</source>
        <translation>任務已完成，是否重新開始？</translation>
    </message>
    <message>
        <source>There are more than 10 video tag in task!</source>
        <translation>任務中的視訊標籤超過10個！</translation>
    </message>
    <message>
        <source>Disk is full. Make sure you have enough space and try again.</source>
        <translation>磁碟已滿，請確保有足夠的空間後重試。</translation>
    </message>
    <message>
        <source>Please select valid output folder</source>
        <translation>請選擇有效的輸出資料夾</translation>
    </message>
    <message>
        <source>Invalid save path!</source>
        <translation>無效的儲存路徑！</translation>
    </message>
    <message>
        <source>Invalid output path!</source>
        <translation>無效的輸出路徑！</translation>
    </message>
    <message>
        <source>Select one or more files to open</source>
        <translation>選擇要開啟的一個或多個檔案</translation>
    </message>
    <message>
        <source>Media files (*.*)</source>
        <translation>媒體檔案 (*.*)</translation>
    </message>
    <message>
        <source>Not exist any valid clips now!</source>
        <translation>目前沒有任何有效的標籤！</translation>
    </message>
    <message>
        <source>There is no video tag added in task!</source>
        <translation>任務中沒有新增視訊標籤！</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Transcoding, are you sure to quit?</source>
        <translation>正在轉換，確定要結束嗎？</translation>
    </message>
    <message>
        <source>There are some file has not complete.Would you load them at next time?</source>
        <translation>有檔案尚未完成，下次啟動時是否載入它們？</translation>
    </message>
    <message>
        <source>The project cannot be saved in %1: %2.
What you change now is not there at the next start until a save succeeds.</source>
        <translation>專案無法保存到 %1：%2。
在保存成功之前，現在所做的變更在下次啟動時不會出現。</translation>
    </message>
    <message>
        <source>The settings cannot be saved in %1: the folder cannot be written.</source>
        <translation>設定無法保存到 %1：該資料夾無法寫入。</translation>
    </message>
    <message>
        <source>The tags of %1 could not be read from %2; the task is back without them.</source>
        <translation>無法從 %2 讀取 %1 的標籤；該任務已恢復，但不含標籤。</translation>
    </message>
    <message>
        <source>The tags of %1 could not be read; the task is back without them and the tag file was moved to %2.</source>
        <translation>無法讀取 %1 的標籤；該任務已恢復，但不含標籤，標籤檔案已移至 %2。</translation>
    </message>
    <message>
        <source>The project list %1 could not be read.</source>
        <translation>無法讀取專案清單 %1。</translation>
    </message>
    <message>
        <source>The project list %1 could not be read; it was kept as %2 and is not overwritten.</source>
        <translation>無法讀取專案清單 %1；它已保留為 %2，不會被覆蓋。</translation>
    </message>
    <message>
        <source>The project saved before was not loaded at start; it was kept as %1 with its tag files (ending in .jrp.bad) before this list was saved.</source>
        <translation>之前保存的專案在啟動時未載入；在保存此清單之前，它已連同其標籤檔案（以 .jrp.bad 結尾）保留為 %1。</translation>
    </message>
</context>
<context>
    <name>StartUp</name>
    <message>
        <source>Files opened while this program runs cannot reach it. Close it before you open more files.</source>
        <translation>程式執行期間開啟的檔案無法傳給它。請先關閉程式再開啟更多檔案。</translation>
    </message>
    <message>
        <source>Not added: a file name with &quot; or | cannot be passed to the program.
%1</source>
        <translation>未加入：檔名含有 &quot; 或 | 的檔案無法傳給程式。
%1</translation>
    </message>
</context>
<context>
    <name>xTaskManager</name>
    <message>
        <source>The converted file %1 is not in the output folder: it was removed or moved while it was written.</source>
        <translation>轉換後的檔案 %1 不在輸出資料夾中：寫入期間它被刪除或移走了。</translation>
    </message>
    <message>
        <source>The output folder %1 does not exist any more.</source>
        <translation>輸出資料夾 %1 已不存在。</translation>
    </message>
    <message>
        <source>The output folder %1 cannot be written to: %2</source>
        <translation>無法寫入輸出資料夾 %1：%2</translation>
    </message>
    <message>
        <source>%1 cannot be read.</source>
        <translation>無法讀取 %1。</translation>
    </message>
    <message>
        <source>The conversion of %1 could not be started.</source>
        <translation>無法開始轉換 %1。</translation>
    </message>
    <message>
        <source>The converted file %1 could not be written.</source>
        <translation>無法寫入轉換後的檔案 %1。</translation>
    </message>
    <message>
        <source>%1 could not be read to its end: it was cut short, changed or cannot be read.</source>
        <translation>%1 無法讀取到結尾：檔案被截短、被更改或無法讀取。</translation>
    </message>
</context>
</TS>
