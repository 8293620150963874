<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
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
        <translation>跳转</translation>
    </message>
    <message>
        <source>HH</source>
        <translation>时</translation>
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
        <translation>转到</translation>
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
<context>
    <name>xImportJRPDialog</name>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.ui" line="6"/>
        <source>Export JRP</source>
        <translation>导出JRP</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.ui" line="9"/>
        <source>Exporting:</source>
        <translation>正在导出：</translation>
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
        <translation>导出JRP</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="41"/>
        <source>Exporting:</source>
        <translation>正在导出：</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="62"/>
        <source>Import JRP</source>
        <translation>导入JRP</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="158"/>
        <source>The video file cannot be hashed.Import failing!</source>
        <translation>无法计算视频文件的哈希值，导入失败！</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="165"/>
        <source>The JRP file cannot be read.Import failing!</source>
        <translation>无法读取JRP文件，导入失败！</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="249"/>
        <source>Importing </source>
        <translation>正在导入 </translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="249"/>
        <source>Exporting </source>
        <translation>正在导出 </translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="264"/>
        <source>Export Successful</source>
        <translation>导出成功</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="267"/>
        <source>Export failing:%1</source>
        <translation>导出失败：%1</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="270"/>
        <source>Import Successful</source>
        <translation>导入成功</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="273"/>
        <source>Hash is diffirent.Import failing!</source>
        <translation>哈希值不同，导入失败！</translation>
    </message>
    <message>
        <location filename="../dialogs/importjrp/xImportJRP_ui.cpp" line="275"/>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
</context>
<context>
    <name>xSubTitleClass_ui</name>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="6"/>
        <source>Set Subtitle</source>
        <translation>设置字幕</translation>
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
        <translation>字体：</translation>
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
        <translation>顶部</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="73"/>
        <source>bottom</source>
        <translation>底部</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="79"/>
        <source>Time offset:</source>
        <translation>时间偏移：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="89"/>
        <source>ms</source>
        <translation>毫秒</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="94"/>
        <source>Font color:</source>
        <translation>字体颜色：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="102"/>
        <source>outline:</source>
        <translation>描边：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="128"/>
        <source>Audio Streams:</source>
        <translation>音频流：</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.ui" line="135"/>
        <source>OK</source>
        <translation>确定</translation>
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
        <translation>设置字幕</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="57"/>
        <source>Hide inner subtitle</source>
        <translation>隐藏内嵌字幕</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="91"/>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <location filename="../dialogs/subtitle/xSubTitle_ui.cpp" line="120"/>
        <source>Select subtitle file</source>
        <translation>选择字幕文件</translation>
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
        <translation>源文件</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="77"/>
        <source>Add TAG</source>
        <translation>添加标签</translation>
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
        <translation>播放输出文件</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="81"/>
        <source>Open source folder</source>
        <translation>打开源文件夹</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="82"/>
        <source>Open output folder</source>
        <translation>打开输出文件夹</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="83"/>
        <source>Set subtitle</source>
        <translation>设置字幕</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="84"/>
        <source>Import JRP</source>
        <translation>导入JRP</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="85"/>
        <source>Export JRP</source>
        <translation>导出JRP</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="86"/>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="87"/>
        <source>Clear task list</source>
        <translation>清空任务列表</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="88"/>
        <source>Media information</source>
        <translation>媒体信息</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="90"/>
        <source>Edit TAG</source>
        <translation>编辑标签</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="91"/>
        <source>Delete TAG</source>
        <translation>删除标签</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="92"/>
        <source>Clear TAG</source>
        <translation>清除标签</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="260"/>
        <source>Pause</source>
        <translation>暂停</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="264"/>
        <source>Complete</source>
        <translation>完成</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="268"/>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="471"/>
        <source>Are you sure to remove all files?</source>
        <translation>确定要移除所有文件吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="506"/>
        <source>Audio Stream %1</source>
        <translation>音频流 %1</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="528"/>
        <source>Select a jrp file to open</source>
        <translation>选择要打开的jrp文件</translation>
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
        <translation>标签将被删除，确定吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="562"/>
        <source>All of tags will be removed,are you sure?</source>
        <translation>所有标签将被删除，确定吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="579"/>
        <source>The file is converting now.Do you sure?</source>
        <translation>文件正在转换，确定吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="582"/>
        <source>The file is editing now.Discard it?</source>
        <translation>文件正在编辑，放弃编辑吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="584"/>
        <source>The file has tag.Do you sure?</source>
        <translation>文件含有标签，确定吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="616"/>
        <source>The file is converting now.Can not remove it!</source>
        <translation>文件正在转换，无法移除！</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="620"/>
        <source>The tag is editing now.Can not remove it!</source>
        <translation>标签正在编辑，无法移除！</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="623"/>
        <source>Do you sure to remove the tag?</source>
        <translation>确定要删除标签吗？</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="647"/>
        <source>The adding file contains non-video format files!</source>
        <translation>添加的文件中含有非视频格式的文件！</translation>
    </message>
    <message>
        <location filename="../tasklist/xTableView_ui.cpp" line="649"/>
        <source>The video duration is not enough!</source>
        <translation>视频时长不足！</translation>
    </message>
    <message>
        <source>Not added: a file name with a line break cannot be kept in the project. Rename the file and add it again.
%1</source>
        <translation>未添加：文件名含有换行符的文件无法保存在项目中。请重命名文件后再添加。
%1</translation>
    </message>
</context>
<context>
    <name>xVideoWnd_ui</name>
    <message>
        <location filename="../video/xVideoWnd_ui.cpp" line="192"/>
        <source>Position error!</source>
        <translation>位置错误！</translation>
    </message>
    <message>
        <source>There was a video tag on current frame!</source>
        <translation>当前帧已有视频标签！</translation>
    </message>
    <message>
        <source>It is unable to add clip now!</source>
        <translation>现在无法添加标签！</translation>
    </message>
</context>
<context>
    <name>xEditTagWnd</name>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="140"/>
        <source>Select one files to open</source>
        <translation>选择要打开的文件</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="141"/>
        <source>image files (*.png *.bmp *.gif *.jpg *.jpeg)</source>
        <translation>图片文件 (*.png *.bmp *.gif *.jpg *.jpeg)</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="145"/>
        <source>The image unsupported!</source>
        <translation>不支持该图片！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="165"/>
        <source>The duration of tug must more than 5 seconds!</source>
        <translation>标签时长必须大于5秒！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="166"/>
        <source>Image can not be empty!</source>
        <translation>图片不能为空！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="167"/>
        <source>Film name empty!</source>
        <translation>影片名称为空！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="169"/>
        <source>Title empty!</source>
        <translation>标题为空！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="170"/>
        <source>The size of  title size should be less than 20 word!</source>
        <translation>标题长度应少于20个字！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="171"/>
        <source>Invalid format of title description!</source>
        <translation>标题格式无效！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="173"/>
        <source>The size of author size should be less than 20 word!</source>
        <translation>作者长度应少于20个字！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="175"/>
        <source>The size of description should be less than 200 word!</source>
        <translation>描述长度应少于200个字！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="177"/>
        <source>Please input URL!</source>
        <translation>请输入网址！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="178"/>
        <source>URL format error!</source>
        <translation>网址格式错误！</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.cpp" line="179"/>
        <source>URL error!</source>
        <translation>网址错误！</translation>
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
        <translation>保存</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="139"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="177"/>
        <source>Select</source>
        <translation>选择</translation>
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
        <translation>标题：</translation>
    </message>
    <message>
        <location filename="../tags/xEditTagWnd.ui" line="340"/>
        <source>URL:</source>
        <translation>网址：</translation>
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
        <translation>编辑</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="73"/>
        <source>Remove</source>
        <translation>移除</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="74"/>
        <source>Export select tag</source>
        <translation>导出选中标签</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="75"/>
        <source>Export all tag</source>
        <translation>导出全部标签</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="76"/>
        <source>Import from jrp file</source>
        <translation>从jrp文件导入</translation>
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
        <translation>文件正在转换，不能删除！</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="325"/>
        <source>Do you sure to remove the tag?</source>
        <translation>确定要删除标签吗？</translation>
    </message>
    <message>
        <location filename="../tags/xClipView_ui.cpp" line="382"/>
        <source>The tag will be removed,are you sure?</source>
        <translation>标签将被删除，确定吗？</translation>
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
        <translation>选择要打开的jrp文件</translation>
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
        <translation>全部标签</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="41"/>
        <source>Only Mine</source>
        <translation>仅我的</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="42"/>
        <source>Only Checked</source>
        <translation>仅选中的</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="76"/>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="89"/>
        <source>It is unable to edit clip now!</source>
        <translation>现在无法编辑标签！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="98"/>
        <source>Please add file to source list!</source>
        <translation>请添加文件到源列表！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="104"/>
        <source>Only preview file can add tags! Please double-click at file to add tag.</source>
        <translation>只有预览的文件可以添加标签！请双击文件以添加标签。</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="109"/>
        <source>It is unable to add clip now!</source>
        <translation>现在无法添加标签！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="115"/>
        <source>Video tag can not be add to the previous one minute!</source>
        <translation>视频标签不能添加到前一分钟内！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="119"/>
        <source>There was a video tag on current frame!</source>
        <translation>当前帧已有视频标签！</translation>
    </message>
    <message>
        <location filename="../tags/xEditPanel_ui.cpp" line="125"/>
        <source>Each file can only add 10 tags.New adding tag will not save into JRF file!</source>
        <translation>每个文件只能添加10个标签，新添加的标签将不会保存到JRF文件中！</translation>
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
        <translation>帧图片切换</translation>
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
        <translation>JRF+编辑工具</translation>
    </message>
</context>
<context>
    <name>xBottom_uiClass</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source> save to:</source>
        <translation> 保存到:</translation>
    </message>
</context>
<context>
    <name>xBottom_ui</name>
    <message>
        <source>Select folder</source>
        <translation>选择文件夹</translation>
    </message>
</context>
<context>
    <name>xFrameTools_uiClass</name>
    <message>
        <source>xFrameTools_ui</source>
        <translation>工具栏</translation>
    </message>
</context>
<context>
    <name>xFrameTools_ui</name>
    <message>
        <source>Fold</source>
        <translation>收起</translation>
    </message>
    <message>
        <source>Unfold</source>
        <translation>展开</translation>
    </message>
</context>
<context>
    <name>xTranscoder</name>
    <message>
        <source>You are editing a tag now.Do you want discard it?</source>
        <translation>您正在编辑标签，是否放弃编辑？</translation>
    </message>
    <message>
        <source>Task completed, do you want to restart?</source>
        <translation>任务已完成，是否重新开始？</translation>
    </message>
    <message>
        <source>There are more than 10 video tag in task!</source>
        <translation>任务中的视频标签超过10个！</translation>
    </message>
    <message>
        <source>Disk is full. Make sure you have enough space and try again.</source>
        <translation>磁盘已满，请确保有足够的空间后重试。</translation>
    </message>
    <message>
        <source>Please select valid output folder</source>
        <translation>请选择有效的输出文件夹</translation>
    </message>
    <message>
        <source>Invalid save path!</source>
        <translation>无效的保存路径！</translation>
    </message>
    <message>
        <source>Invalid output path!</source>
        <translation>无效的输出路径！</translation>
    </message>
    <message>
        <source>Select one or more files to open</source>
        <translation>选择要打开的一个或多个文件</translation>
    </message>
    <message>
        <source>Media files (*.*)</source>
        <translation>媒体文件 (*.*)</translation>
    </message>
    <message>
        <source>Not exist any valid clips now!</source>
        <translation>当前没有任何有效的标签！</translation>
    </message>
    <message>
        <source>There is no video tag added in task!</source>
        <translation>任务中没有添加视频标签！</translation>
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
        <translation>正在转换，确定要退出吗？</translation>
    </message>
    <message>
        <source>There are some file has not complete.Would you load them at next time?</source>
        <translation>有文件尚未完成，下次启动时是否加载它们？</translation>
    </message>
    <message>
        <source>The project cannot be saved in %1: %2.
What you change now is not there at the next start until a save succeeds.</source>
        <translation>项目无法保存到 %1：%2。
在保存成功之前，现在所做的更改在下次启动时不会出现。</translation>
    </message>
    <message>
        <source>The settings cannot be saved in %1: the folder cannot be written.</source>
        <translation>设置无法保存到 %1：该文件夹无法写入。</translation>
    </message>
    <message>
        <source>The tags of %1 could not be read from %2; the task is back without them.</source>
        <translation>无法从 %2 读取 %1 的标签；该任务已恢复，但不含标签。</translation>
    </message>
    <message>
        <source>The tags of %1 could not be read; the task is back without them and the tag file was moved to %2.</source>
        <translation>无法读取 %1 的标签；该任务已恢复，但不含标签，标签文件已移至 %2。</translation>
    </message>
    <message>
        <source>The project list %1 could not be read.</source>
        <translation>无法读取项目列表 %1。</translation>
    </message>
    <message>
        <source>The project list %1 could not be read; it was kept as %2 and is not overwritten.</source>
        <translation>无法读取项目列表 %1；它已保留为 %2，不会被覆盖。</translation>
    </message>
    <message>
        <source>The project saved before was not loaded at start; it was kept as %1 with its tag files (ending in .jrp.bad) before this list was saved.</source>
        <translation>之前保存的项目在启动时未加载；在保存此列表之前，它已连同其标签文件（以 .jrp.bad 结尾）保留为 %1。</translation>
    </message>
</context>
<context>
    <name>StartUp</name>
    <message>
        <source>Files opened while this program runs cannot reach it. Close it before you open more files.</source>
        <translation>程序运行期间打开的文件无法传给它。请先关闭程序再打开更多文件。</translation>
    </message>
    <message>
        <source>Not added: a file name with &quot; or | cannot be passed to the program.
%1</source>
        <translation>未添加：文件名含有 &quot; 或 | 的文件无法传给程序。
%1</translation>
    </message>
</context>
<context>
    <name>xTaskManager</name>
    <message>
        <source>The converted file %1 is not in the output folder: it was removed or moved while it was written.</source>
        <translation>转换后的文件 %1 不在输出文件夹中：写入期间它被删除或移走了。</translation>
    </message>
    <message>
        <source>The output folder %1 does not exist any more.</source>
        <translation>输出文件夹 %1 已不存在。</translation>
    </message>
    <message>
        <source>The output folder %1 cannot be written to: %2</source>
        <translation>无法写入输出文件夹 %1：%2</translation>
    </message>
    <message>
        <source>%1 cannot be read.</source>
        <translation>无法读取 %1。</translation>
    </message>
    <message>
        <source>The conversion of %1 could not be started.</source>
        <translation>无法开始转换 %1。</translation>
    </message>
    <message>
        <source>The converted file %1 could not be written.</source>
        <translation>无法写入转换后的文件 %1。</translation>
    </message>
    <message>
        <source>%1 could not be read to its end: it was cut short, changed or cannot be read.</source>
        <translation>%1 无法读取到结尾：文件被截短、被更改或无法读取。</translation>
    </message>
</context>
</TS>
