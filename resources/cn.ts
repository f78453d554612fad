<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>QObject</name>
    <message>
        <source>Port Setting</source>
        <translation>串口设置</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>English</source>
        <translation>英文</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>语言</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Please select at least one application.</source>
        <translation>请至少选择一个应用程序</translation>
    </message>
    <message>
        <source>Serial port open failed</source>
        <translation>串口打开失败</translation>
    </message>
    <message>
        <source>Settings have been saved.</source>
        <translation>配置已保存</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>路径</translation>
    </message>
    <message>
        <source>The program already exists in the list.</source>
        <translation>列表中已存在该程序</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>Please select the executable file</source>
        <translation>请选择可执行程序</translation>
    </message>
    <message>
        <source>Please fill in the program name.</source>
        <translation>请填写程序名称</translation>
    </message>
    <message>
        <source>Please fill in the program path.</source>
        <translation>请填写程序路径</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>选择文件</translation>
    </message>
    <message>
        <source>An instance has already been running.</source>
        <translation>已经有一个实例在运行</translation>
    </message>
    <message>
        <source>The program name cannot contain / or \.</source>
        <translation>程序名称不能包含 / 或 \</translation>
    </message>
    <message>
        <source>The program cannot add itself to the list.</source>
        <translation>程序不能将自身添加到列表中</translation>
    </message>
    <message>
        <source>Start at login</source>
        <translation>登录时启动</translation>
    </message>
    <message>
        <source>Display on %1</source>
        <translation>显示器已连接到 %1</translation>
    </message>
    <message>
        <source>No display found</source>
        <translation>未找到显示器</translation>
    </message>
    <message>
        <source>Connection lost, waiting for %1</source>
        <translation>连接已断开，正在等待 %1</translation>
    </message>
    <message>
        <source>%1 open</source>
        <translation>%1 已打开</translation>
    </message>
    <message>
        <source>Searching for the display…</source>
        <translation>正在查找显示器…</translation>
    </message>
    <message>
        <source>Search for the display</source>
        <translation>查找显示器</translation>
    </message>
    <message>
        <source>Programs</source>
        <translation>程序</translation>
    </message>
    <message>
        <source>Space selects or deselects a program. OK sends the selected programs to the display.</source>
        <translation>空格键选择或取消选择程序。确定将所选程序发送到显示器。</translation>
    </message>
</context>
</TS>
