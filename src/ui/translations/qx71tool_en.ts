<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>DetectionController</name>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Start check: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>communication OK</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>communication timeout</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translatorcomment>%3 is &quot;communication OK&quot; or &quot;communication timeout&quot;.</translatorcomment>
        <translation>End check: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>收到: </source>
        <translatorcomment>The answer&apos;s bytes follow on the next line.</translatorcomment>
        <translation>Received: </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Detection finished!</translation>
    </message>
</context>
<context>
    <name>LineFaultText</name>
    <message>
        <source>被其他程序占用</source>
        <translation>in use by another program</translation>
    </message>
    <message>
        <source>无权限访问</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>设备不存在</source>
        <translation>device not present</translation>
    </message>
    <message>
        <source>无此串口</source>
        <translation>no such port</translation>
    </message>
    <message>
        <source>设备已断开</source>
        <translation>device disconnected</translation>
    </message>
    <message>
        <source>发送超时</source>
        <translation>write timed out</translation>
    </message>
    <message>
        <source>串口参数设置失败</source>
        <translation>line settings refused</translation>
    </message>
    <message>
        <source>写入出错</source>
        <translation>write error</translation>
    </message>
    <message>
        <source>读取出错</source>
        <translation>read error</translation>
    </message>
    <message>
        <source>错误码 </source>
        <translatorcomment>Followed by the number.</translatorcomment>
        <translation>error code </translation>
    </message>
    <message>
        <source>打开失败: </source>
        <translatorcomment>Followed by &quot;COM3 (/dev/ttyUSB0), &quot; and the reason.</translatorcomment>
        <translation>Open failed: </translation>
    </message>
    <message>
        <source>发送失败: </source>
        <translatorcomment>Followed by &quot;COM3 (/dev/ttyUSB0), &quot; and the reason.</translatorcomment>
        <translation>Send failed: </translation>
    </message>
    <message>
        <source>串口中断: </source>
        <translatorcomment>Followed by &quot;COM3 (/dev/ttyUSB0), &quot; and the reason.</translatorcomment>
        <translation>Port lost: </translation>
    </message>
    <message>
        <source>, 请检查连接后关闭并重新打开串口</source>
        <translation>, check the connection, then close and reopen the port</translation>
    </message>
    <message>
        <source>无权限访问 %1: 请将当前用户加入 dialout 组 (Debian/Ubuntu: sudo adduser $USER dialout), 然后重新登录</source>
        <translatorcomment>%1 lists the devices. Second line of &quot;No serial port found!&quot;.</translatorcomment>
        <translation>No permission for %1: add your user to the dialout group (Debian/Ubuntu: sudo adduser $USER dialout), then log in again</translation>
    </message>
</context>
<context>
    <name>MainWindowLayout</name>
    <message>
        <source>设置范围为(-12.8~12.7)</source>
        <translation>Range -12.8~12.7</translation>
    </message>
    <message>
        <source>传感器探测到的温度</source>
        <translation>Temperature measured by the sensor</translation>
    </message>
    <message>
        <source>进入调试模式</source>
        <translatorcomment>Button 89 px wide at 9 pt: &quot;Enter debug mode&quot; does not fit; the tooltip says what the command does.</translatorcomment>
        <translation>Enter debug</translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation>Sent within 2 s after the module is powered up, this resets baud rate, parity, stop bits and station address to 9600, 8 N 1, station 1</translation>
    </message>
    <message>
        <source>退出调试模式</source>
        <translatorcomment>Button 89 px wide at 9 pt: &quot;Exit debug mode&quot; does not fit.</translatorcomment>
        <translation>Exit debug</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translatorcomment>Group 94 px wide at 9 pt.</translatorcomment>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>关闭</source>
        <translatorcomment>Button 37 px wide at 9 pt: five letters at most.</translatorcomment>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translatorcomment>Button 39 px wide at 9 pt.</translatorcomment>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translatorcomment>Button 97 px wide at 14.25 pt: &quot;Auto search&quot; does not fit.</translatorcomment>
        <translation>Detect</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the port first</translation>
    </message>
    <message>
        <source>实时温度(℃)</source>
        <translation>Live temperature (℃)</translation>
    </message>
    <message>
        <source>读取</source>
        <translatorcomment>Buttons down to 42 px wide at 10.5 pt and 49 px at 14.25 pt: &quot;Read&quot; takes 48 px of the 47 such a button has in a wide sans face; &quot;Get&quot; pairs with &quot;Set&quot;.</translatorcomment>
        <translation>Get</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Get all</translation>
    </message>
    <message>
        <source>偏移值设置</source>
        <translatorcomment>The &quot;Reset&quot; button sits on the caption line from 156 px: the caption must end before it.</translatorcomment>
        <translation>Channel offsets</translation>
    </message>
    <message>
        <source>设置</source>
        <translatorcomment>Buttons down to 49 px wide at 14.25 pt.</translatorcomment>
        <translation>Set</translation>
    </message>
    <message>
        <source>设置所有</source>
        <translation>Set all</translation>
    </message>
    <message>
        <source>传感器类型设置</source>
        <translation>Sensor type</translation>
    </message>
    <message>
        <source>请选择</source>
        <translatorcomment>Edit field of the 65 px output mode list at 10.5 pt: 38 px, five letters at most; no room for &quot;Select&quot;.</translatorcomment>
        <translation>Pick</translation>
    </message>
    <message>
        <source>根据不同模块选择类型</source>
        <translation>Choose the type that matches the sensor</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>模块内部自身的温度，也是热电偶冷端温度</source>
        <translation>The module&apos;s own internal temperature, also the thermocouple cold-junction temperature</translation>
    </message>
    <message>
        <source>模拟量输出设置</source>
        <translation>Analog output settings</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translatorcomment>Label 73 px wide at 10.5 pt.</translatorcomment>
        <translation>Channel</translation>
    </message>
    <message>
        <source>DAC上限设置</source>
        <translatorcomment>Button 89 px wide at 10.5 pt: &quot;max&quot; for the upper limit, as on data sheets; the group says it is the analog output.</translatorcomment>
        <translation>Set max</translation>
    </message>
    <message>
        <source>DAC下限设置</source>
        <translatorcomment>Button 89 px wide at 10.5 pt: &quot;min&quot; for the lower limit, as on data sheets; the group says it is the analog output.</translatorcomment>
        <translation>Set min</translation>
    </message>
    <message>
        <source>DAC输出值设置</source>
        <translation>Set DAC output</translation>
    </message>
    <message>
        <source>设置输出模式</source>
        <translatorcomment>Button 89 px wide at 9 pt: &quot;Set output mode&quot; does not fit; the mode list stands beside it.</translatorcomment>
        <translation>Set mode</translation>
    </message>
    <message>
        <source>DAC满量程修正</source>
        <translatorcomment>Button 89 px wide at 9 pt: FS is the usual short form of full scale; &quot;DAC full-scale correction&quot; does not fit.</translatorcomment>
        <translation>FS correction</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random number</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址</source>
        <translation>Station address of the device to configure</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>PC端不支持43000</source>
        <translation>The PC does not support 43000</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC does not support 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>QX71 调试软件</source>
        <translatorcomment>Title of the window (27.75 pt bold, 348 px) and of its message boxes.</translatorcomment>
        <translation>QX71 Setup Tool</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率<byte value="xd"/>
自动查找功能只能接一个设备<byte value="xd"/>
</source>
        <translatorcomment>The monitor&apos;s first two lines; keep both line breaks.</translatorcomment>
        <translation>This software does not support 43000 baud<byte value="xd"/>
Detect works with only one device connected<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>RegisterMap</name>
    <message>
        <source>请先选择通道<byte value="xd"/>
</source>
        <translation>Select a channel first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先输入正确的数据值<byte value="xd"/>
</source>
        <translation>Enter a valid value first<byte value="xd"/>
</translation>
    </message>
    <message>
        <source>请先选择<byte value="xd"/>
</source>
        <translation>Make a selection first<byte value="xd"/>
</translation>
    </message>
</context>
<context>
    <name>RequestCycle</name>
    <message>
        <source>发送: </source>
        <translatorcomment>The frame follows on the next line.</translatorcomment>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>Port not open!</translation>
    </message>
    <message>
        <source>接收: </source>
        <translatorcomment>The frame follows on the next line.</translatorcomment>
        <translation>Received: </translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>QX71 温度变送模块调试软件 Lumeran</source>
        <translatorcomment>Lumeran is the maker&apos;s name; the version follows.</translatorcomment>
        <translation>QX71 Temperature Transmitter Setup Tool Lumeran</translation>
    </message>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
</context>
</TS>
