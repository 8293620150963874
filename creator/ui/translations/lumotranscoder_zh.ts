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
<context>
    <name>xMediaInfoClass</name>
    <message>
        <source>Media Info</source>
        <translation>媒体信息</translation>
    </message>
    <message>
        <source>source file</source>
        <translation>源文件</translation>
    </message>
    <message>
        <source>file type :</source>
        <translation>文件类型：</translation>
    </message>
    <message>
        <source>resolution :</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>video type :</source>
        <translation>视频类型：</translation>
    </message>
    <message>
        <source>audio type :</source>
        <translation>音频类型：</translation>
    </message>
    <message>
        <source>video rate :</source>
        <translation>视频帧率：</translation>
    </message>
    <message>
        <source>file size :</source>
        <translation>文件大小：</translation>
    </message>
    <message>
        <source>dest file</source>
        <translation>目标文件</translation>
    </message>
    <message>
        <source>expect size :</source>
        <translation>预计大小：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>xMediaInfo_ui</name>
    <message>
        <source>Media Info</source>
        <translation>媒体信息</translation>
    </message>
</context>
<context>
    <name>xParameterExClass</name>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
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
        <translation>标清</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>自定义</translation>
    </message>
    <message>
        <source>resolution:</source>
        <translation>分辨率：</translation>
    </message>
    <message>
        <source>lock aspect</source>
        <translation>锁定比例</translation>
    </message>
    <message>
        <source>encode:</source>
        <translation>编码：</translation>
    </message>
    <message>
        <source>Lossless Transcode(Only JRF and MP4 format)</source>
        <translation>无损转码（仅限 JRF 和 MP4 格式）</translation>
    </message>
    <message>
        <source>v bitrate:</source>
        <translation>视频码率：</translation>
    </message>
    <message>
        <source>Export JRP file</source>
        <translation>导出 JRP 文件</translation>
    </message>
    <message>
        <source>a bitrate:</source>
        <translation>音频码率：</translation>
    </message>
    <message>
        <source>speed:</source>
        <translation>速度：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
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
        <translation>极快</translation>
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
        <translation>较快</translation>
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
        <translation>较慢</translation>
    </message>
    <message>
        <source>unchange</source>
        <translation>不变</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>xTableItemDelegate</name>
    <message>
        <source>Failed</source>
        <translation>失败</translation>
    </message>
</context>
<context>
    <name>xUploadTableModel</name>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
</context>
<context>
    <name>xUploadTable_ui</name>
    <message>
        <source>Select</source>
        <translation>选择</translation>
    </message>
    <message>
        <source>Tag</source>
        <translation>标签</translation>
    </message>
    <message>
        <source>Film</source>
        <translation>影片</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
</context>
<context>
    <name>xUpload_ui</name>
    <message>
        <source>Generate Image seed</source>
        <translation>生成图种</translation>
    </message>
    <message>
        <source>Gen Seed</source>
        <translation>生成图种</translation>
    </message>
    <message>
        <source>Colse</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Please select at least one tag!</source>
        <translation>请至少选择一个标签！</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Connect server...failure</source>
        <translation>连接服务器...失败</translation>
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
        <translation>已生成图种 </translation>
    </message>
    <message>
        <source>,Failed </source>
        <translation>，失败 </translation>
    </message>
    <message>
        <source> View pictures?</source>
        <translation> 查看图片？</translation>
    </message>
</context>
</TS>
