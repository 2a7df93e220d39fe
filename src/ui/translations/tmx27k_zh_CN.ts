<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ConfigDialog</name>
    <message>
        <source> holds binary data, not a profile: choose a text file such as one that Save configuration wrote</source>
        <translation> 含有二进制数据，不是配置文件：请选择文本文件，例如“保存配置”写出的文件</translation>
    </message>
    <message>
        <source> is not UTF-8 text: save it as UTF-8 and load it again</source>
        <translation> 不是 UTF-8 文本：请另存为 UTF-8 后再加载</translation>
    </message>
    <message>
        <source>the port is not open (open it in the port panel)</source>
        <translation>串口未打开（请在串口区打开）</translation>
    </message>
    <message>
        <source>Save configuration</source>
        <translation>保存配置</translation>
    </message>
    <message>
        <source>Load configuration</source>
        <translation>加载配置</translation>
    </message>
    <message>
        <source>Compare with file</source>
        <translation>与文件比较</translation>
    </message>
    <message>
        <source>File: %1    Station: %2</source>
        <translation>文件：%1    站号：%2</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>结果</translation>
    </message>
    <message>
        <source>&amp;Write</source>
        <translation>写入(&amp;W)</translation>
    </message>
    <message>
        <source>Reading the module at station %1...</source>
        <translation>正在读取站号 %1 的模块……</translation>
    </message>
    <message>
        <source>id: %1; nothing was saved</source>
        <translation>ID：%1；未保存任何内容</translation>
    </message>
    <message>
        <source>id = %1</source>
        <translation>ID = %1</translation>
    </message>
    <message>
        <source>; nothing was written to the module</source>
        <translation>；未向模块写入任何内容</translation>
    </message>
    <message>
        <source>Press Write to write these values to station %1, in this order:</source>
        <translation>按“写入”按以下顺序把这些值写入站号 %1：</translation>
    </message>
    <message>
        <source>  %1 = %2</source>
        <translation>  %1 = %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <source>%1 values saved to %2</source>
        <translation>%1 个值已保存到 %2</translation>
    </message>
    <message>
        <source>%1: %2; nothing was saved</source>
        <translation>%1：%2；未保存任何内容</translation>
    </message>
    <message>
        <source>%1 = %2</source>
        <translation>%1 = %2</translation>
    </message>
    <message>
        <source>Reading back...</source>
        <translation>正在回读……</translation>
    </message>
    <message>
        <source>%1 = %2: written</source>
        <translation>%1 = %2：已写入</translation>
    </message>
    <message>
        <source>%1 values written and read back</source>
        <translation>%1 个值已写入并回读</translation>
    </message>
    <message>
        <source>%1 of %2 values did not read back</source>
        <translation>%2 个值中有 %1 个回读不符</translation>
    </message>
    <message>
        <source>%1: read back: %2  FAIL</source>
        <translation>%1：回读：%2  失败</translation>
    </message>
    <message>
        <source>%1: read back %2, expected %3  %4</source>
        <translation>%1：回读 %2，应为 %3  %4</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>正确</translation>
    </message>
    <message>
        <source>the module holds every value of the file</source>
        <translation>模块与文件的每个值相同</translation>
    </message>
    <message>
        <source>%1 of %2 values differ</source>
        <translation>%2 个值中有 %1 个不同</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>%1: %2  same</source>
        <translation>%1：%2  相同</translation>
    </message>
    <message>
        <source>%1: module %2, file %3  DIFFERS</source>
        <translation>%1：模块 %2，文件 %3  不同</translation>
    </message>
    <message>
        <source>The profile asks for a restart: press Restart in the window when the values are in (new line settings take effect then).</source>
        <translation>配置文件要求重启：写入完成后请按窗口中的“重启模块”（新的通讯参数届时生效）。</translation>
    </message>
    <message>
        <source>write %1 %2: %3; the values after it were not written</source>
        <translation>写入 %1 %2：%3；其后的值未写入</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Writing to station %1...</source>
        <translation>正在写入站号 %1...</translation>
    </message>
    <message>
        <source>; nothing was written</source>
        <translation>；未写入任何值</translation>
    </message>
    <message>
        <source>Station 0: looking for the one module on the line...</source>
        <translation>站号 0：正在查找线路上唯一的模块...</translation>
    </message>
    <message>
        <source>The module at station %1 answers station 0 alone; the job goes to station %1.</source>
        <translation>只有站号 %1 的模块应答站号 0；操作发往站号 %1。</translation>
    </message>
    <message>
        <source>more than one module answers station 0: set ADDR to the module&apos;s station</source>
        <translation>不止一个模块应答站号 0：请把 ADDR 设为该模块的站号</translation>
    </message>
    <message>
        <source>no module answers station 0</source>
        <translation>没有模块应答站号 0</translation>
    </message>
    <message>
        <source>; nothing was saved</source>
        <translation>；未保存任何值</translation>
    </message>
    <message>
        <source>; nothing was compared</source>
        <translation>；未比较任何值</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>文件(&amp;F)</translation>
    </message>
    <message>
        <source>&amp;Save configuration...</source>
        <translation>保存配置(&amp;S)…</translation>
    </message>
    <message>
        <source>&amp;Load configuration...</source>
        <translation>加载配置(&amp;L)…</translation>
    </message>
    <message>
        <source>&amp;Compare with file...</source>
        <translation>与文件比较(&amp;C)…</translation>
    </message>
    <message>
        <source>Save &amp;monitor as...</source>
        <translation>监视内容另存为(&amp;M)…</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>退出(&amp;Q)</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>查看(&amp;V)</translation>
    </message>
    <message>
        <source>&amp;Timestamps</source>
        <translation>时间戳(&amp;T)</translation>
    </message>
    <message>
        <source>T&amp;rend...</source>
        <translation>趋势(&amp;R)…</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>语言(&amp;L)</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>默认</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>&amp;About TMX27K</source>
        <translation>关于 TMX27K(&amp;A)</translation>
    </message>
    <message>
        <source>About &amp;Qt</source>
        <translation>关于 Qt(&amp;Q)</translation>
    </message>
    <message>
        <source>The language changes when TMX27K is started the next time.</source>
        <translation>下次启动 TMX27K 时改用所选语言。</translation>
    </message>
    <message>
        <source>Save monitor as</source>
        <translation>监视内容另存为</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>文本文件 (*.txt);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Cannot write %1: %2. Choose another folder or name.</source>
        <translation>无法写入 %1：%2。请选择其他文件夹或文件名。</translation>
    </message>
    <message>
        <source>Profiles (*.ini);;All files (*)</source>
        <translation>配置文件 (*.ini);;所有文件 (*)</translation>
    </message>
    <message>
        <source>Save configuration</source>
        <translation>保存配置</translation>
    </message>
    <message>
        <source>Load configuration</source>
        <translation>加载配置</translation>
    </message>
    <message>
        <source>Compare with file</source>
        <translation>与文件比较</translation>
    </message>
    <message>
        <source>About TMX27K</source>
        <translation>关于 TMX27K</translation>
    </message>
    <message>
        <source>TMX27K configuration and test tool %1
%2</source>
        <translation>TMX27K 配置与测试工具 %1
%2</translation>
    </message>
    <message>
        <source>&amp;Stations...</source>
        <translation>站点一览(&amp;S)…</translation>
    </message>
</context>
<context>
    <name>RegisterList</name>
    <message>
        <source>协议1</source>
        <translation>协议1</translation>
    </message>
    <message>
        <source>协议2</source>
        <translation>协议2</translation>
    </message>
</context>
<context>
    <name>StationsWindow</name>
    <message>
        <source>Stations - %1</source>
        <translation>站点 - %1</translation>
    </message>
    <message>
        <source>Stations &amp;from</source>
        <translation>站号从(&amp;F)</translation>
    </message>
    <message>
        <source>First station</source>
        <translation>起始站号</translation>
    </message>
    <message>
        <source>&amp;to</source>
        <translation>到(&amp;T)</translation>
    </message>
    <message>
        <source>Last station</source>
        <translation>结束站号</translation>
    </message>
    <message>
        <source>&amp;Search</source>
        <translation>查找(&amp;S)</translation>
    </message>
    <message>
        <source>Stations</source>
        <translation>站点</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>站号</translation>
    </message>
    <message>
        <source>Identifier</source>
        <translation>识别号</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>温度</translation>
    </message>
    <message>
        <source>Last reply</source>
        <translation>最后应答</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Missed</source>
        <translation>未应答</translation>
    </message>
    <message>
        <source>Double-click a station to put it into ADDR</source>
        <translation>双击站点，把它的站号填入 ADDR</translation>
    </message>
    <message>
        <source>Looking for stations %1 to %2...</source>
        <translation>正在查找站号 %1 到 %2…</translation>
    </message>
    <message>
        <source>The port is not open: open it in the port panel, then press Search.</source>
        <translation>串口未打开：请先在串口设置中打开串口，再按“查找”。</translation>
    </message>
    <message>
        <source>The search stopped: %1</source>
        <translation>查找已停止：%1</translation>
    </message>
    <message>
        <source>Looking for stations %1 to %2: at %3, found: %4</source>
        <translation>正在查找站号 %1 到 %2：当前 %3，已找到：%4</translation>
    </message>
    <message>
        <source>none yet</source>
        <translation>暂无</translation>
    </message>
    <message>
        <source>No station answers from %1 to %2 at these line settings.</source>
        <translation>在当前通信参数下，站号 %1 到 %2 均无应答。</translation>
    </message>
    <message numerus="yes">
        <source>%n station(s) answer: %1. Reading each every second.</source>
        <translation>
            <numerusform>%n 个站点应答：%1。每秒读取一次。</numerusform>
        </translation>
    </message>
    <message>
        <source>The port is not open: readings wait until it is.</source>
        <translation>串口未打开：打开后继续读取。</translation>
    </message>
    <message>
        <source>The port failed: %1</source>
        <translation>串口故障：%1</translation>
    </message>
    <message>
        <source> °C</source>
        <translation> °C</translation>
    </message>
</context>
<context>
    <name>TrendPlot</name>
    <message>
        <source>Temperature trend</source>
        <translation>温度趋势</translation>
    </message>
    <message>
        <source>no readings yet</source>
        <translation>尚无读数</translation>
    </message>
    <message>
        <source>temperature (°C)</source>
        <translation>温度 (°C)</translation>
    </message>
    <message>
        <source>no reading</source>
        <translation>无读数</translation>
    </message>
    <message>
        <source>no reading so far</source>
        <translation>至今无读数</translation>
    </message>
    <message>
        <source>local time, %1</source>
        <translation>本地时间，%1</translation>
    </message>
</context>
<context>
    <name>TrendWindow</name>
    <message>
        <source>Trend - station %1</source>
        <translation>趋势 - 站号 %1</translation>
    </message>
    <message>
        <source>&amp;Interval:</source>
        <translation>间隔(&amp;I)：</translation>
    </message>
    <message>
        <source>Interval</source>
        <translation>间隔</translation>
    </message>
    <message>
        <source> s</source>
        <translation> 秒</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>暂停(&amp;P)</translation>
    </message>
    <message>
        <source>C&amp;lear</source>
        <translation>清除(&amp;L)</translation>
    </message>
    <message>
        <source>Save as &amp;CSV...</source>
        <translation>保存为 CSV(&amp;C)…</translation>
    </message>
    <message>
        <source>Save as pict&amp;ure...</source>
        <translation>保存为图片(&amp;U)…</translation>
    </message>
    <message>
        <source>&amp;Resume</source>
        <translation>继续(&amp;R)</translation>
    </message>
    <message>
        <source>Save trend as CSV</source>
        <translation>趋势保存为 CSV</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV 文件 (*.csv)</translation>
    </message>
    <message>
        <source>Save trend as picture</source>
        <translation>趋势保存为图片</translation>
    </message>
    <message>
        <source>PNG pictures (*.png);;SVG drawings (*.svg)</source>
        <translation>PNG 图片 (*.png);;SVG 图形 (*.svg)</translation>
    </message>
    <message>
        <source> °C</source>
        <translation> °C</translation>
    </message>
    <message>
        <source>— (%1)</source>
        <translation>— (%1)</translation>
    </message>
    <message>
        <source>min —  max —  mean —</source>
        <translation>最小 —  最大 —  平均 —</translation>
    </message>
    <message>
        <source>min %1  max %2  mean %3</source>
        <translation>最小 %1  最大 %2  平均 %3</translation>
    </message>
    <message>
        <source>    good %1  missed %2  bad %3</source>
        <translation>    正常 %1  丢失 %2  错误 %3</translation>
    </message>
    <message>
        <source>Cannot write %1: %2. Choose another folder or name.</source>
        <translation>无法写入 %1：%2。请选择其他文件夹或文件名。</translation>
    </message>
    <message>
        <source>Cannot write %1. Choose another folder or name.</source>
        <translation>无法写入 %1。请选择其他文件夹或文件名。</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>TMX27K Debugging Software V1.0</source>
        <translation>TMX27K 调试软件 V1.0</translation>
    </message>
    <message>
        <source>Communication port</source>
        <translation>通讯端口</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>不支持43000</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>波特率</translation>
    </message>
    <message>
        <source>300</source>
        <translation>300</translation>
    </message>
    <message>
        <source>600</source>
        <translation>600</translation>
    </message>
    <message>
        <source>1200</source>
        <translation>1200</translation>
    </message>
    <message>
        <source>2400</source>
        <translation>2400</translation>
    </message>
    <message>
        <source>4800</source>
        <translation>4800</translation>
    </message>
    <message>
        <source>9600</source>
        <translation>9600</translation>
    </message>
    <message>
        <source>19200</source>
        <translation>19200</translation>
    </message>
    <message>
        <source>38400</source>
        <translation>38400</translation>
    </message>
    <message>
        <source>43000</source>
        <translation>43000</translation>
    </message>
    <message>
        <source>56000</source>
        <translation>56000</translation>
    </message>
    <message>
        <source>57600</source>
        <translation>57600</translation>
    </message>
    <message>
        <source>115200</source>
        <translation>115200</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>PC端停止位不支持1.5位</translation>
    </message>
    <message>
        <source>Stop bits</source>
        <translation>停止位</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>校验</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>校验</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>奇</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>偶</translation>
    </message>
    <message>
        <source>MASK</source>
        <translation>标记</translation>
    </message>
    <message>
        <source>SPACE</source>
        <translation>空格</translation>
    </message>
    <message>
        <source>Closed</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>请先关闭串口</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>自动查找</translation>
    </message>
    <message>
        <source>ADDR</source>
        <translation>地址</translation>
    </message>
    <message>
        <source>The station address of the device that needs to be configured, please use 0 for broadcasting</source>
        <translation>要配置的设备站号，广播请用 0</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Restart module</source>
        <translation>重启模块</translation>
    </message>
    <message>
        <source>Sending instructions within 2 seconds of module power on can perform baud rate, verification, stop bit, and station address reset to 9600, 8 N 1</source>
        <translation>模块上电 2 秒内发送此命令，可把波特率、校验、停止位和站号恢复为 9600、8 N 1</translation>
    </message>
    <message>
        <source>Reset comm parameters</source>
        <translation>复位通讯参数</translation>
    </message>
    <message>
        <source>Real-time temperature(℃)</source>
        <translation>实时温度(℃)</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>读取</translation>
    </message>
    <message>
        <source>Device address SET</source>
        <translation>设备地址设置</translation>
    </message>
    <message>
        <source>SET</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Update time(S）</source>
        <translation>更新时间(秒）</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Random ID, will repeat</source>
        <translation>随机 ID，会重复</translation>
    </message>
    <message>
        <source>PC Does not support 43000</source>
        <translation>PC 不支持 43000</translation>
    </message>
    <message>
        <source>stop bits</source>
        <translation>停止位</translation>
    </message>
    <message>
        <source>The PC version does not support 1.5, but can be tested using the 2.0 stop bit. After modification, a restart is required</source>
        <translation>PC 版不支持 1.5，可用 2.0 停止位测试。修改后需重启</translation>
    </message>
    <message>
        <source>verify</source>
        <translation>校验</translation>
    </message>
    <message>
        <source>After modification, a restart is required</source>
        <translation>修改后需重启</translation>
    </message>
    <message>
        <source>sensor type</source>
        <translation>传感器类型</translation>
    </message>
    <message>
        <source>(-12.8-12.7)</source>
        <translation>(-12.8-12.7)</translation>
    </message>
    <message>
        <source>Offset Value Setting</source>
        <translation>偏移值设置</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>复位</translation>
    </message>
    <message>
        <source>The setting range is (-12.8~12.7)</source>
        <translation>设置范围 (-12.8~12.7)</translation>
    </message>
    <message>
        <source>AUTO Send time（S）</source>
        <translation>自动发送时间（秒）</translation>
    </message>
    <message>
        <source>Turn off automatic sending function when 0</source>
        <translation>为 0 时关闭自动发送</translation>
    </message>
    <message>
        <source>LED blinking mode setting</source>
        <translation>LED 闪烁模式设置</translation>
    </message>
    <message>
        <source>Mode 1 flashes upon receiving data, while Mode 2 flashes upon receiving correct data</source>
        <translation>模式 1 收到数据即闪烁，模式 2 收到正确数据才闪烁</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>自动发送协议</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>读取</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>自动发送功能</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>打开</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>LED灯设置</source>
        <translation>LED灯设置</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>监视</translation>
    </message>
    <message>
        <source>This software does not support 43000 baud rate
</source>
        <translation>本软件不支持 43000 波特率
</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Command5</source>
        <translation>Command5</translation>
    </message>
    <message>
        <source>TMX27K Debugging Software </source>
        <translation>TMX27K 调试软件 </translation>
    </message>
    <message>
        <source>select</source>
        <translation>请选择</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>请选择</translation>
    </message>
    <message>
        <source>This software does not support 43000 baud rate</source>
        <translation>本软件不支持 43000 波特率</translation>
    </message>
    <message>
        <source>Serial port not found!</source>
        <translation>未找到串口！</translation>
    </message>
    <message>
        <source>warn</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>COM%1: the serial port cannot be opened: </source>
        <translation>COM%1：串口无法打开：</translation>
    </message>
    <message>
        <source>COM%1: the serial port stopped working (%2). Check the cable and open it again.</source>
        <translation>COM%1：串口停止工作（%2）。请检查线缆后重新打开。</translation>
    </message>
    <message>
        <source>Serial port not open!</source>
        <translation>串口未打开！</translation>
    </message>
    <message>
        <source>Reset successful</source>
        <translation>复位成功</translation>
    </message>
    <message>
        <source>Please choose first</source>
        <translation>请先选择</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>开始检测: COM-%1, 波特率 = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, </source>
        <translation>完成检测: COM-%1, 波特率 = %2, </translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>通讯正常</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>通讯超时</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, 端口不支持此波特率</source>
        <translation>完成检测: COM-%1, 波特率 = %2, 端口不支持此波特率</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>检测完成!</translation>
    </message>
    <message>
        <source>The saved settings are not used: %1</source>
        <translation>未使用保存的设置：%1</translation>
    </message>
    <message>
        <source>%1 is gone: %2 was removed. Plug it in again to have it selected again, or choose another port.</source>
        <translation>%1 已不在：%2 已被移除。重新插入即可再次选中，或选择其他端口。</translation>
    </message>
    <message>
        <source>its device</source>
        <translation>其设备</translation>
    </message>
    <message>
        <source>The port choice was not saved: %1</source>
        <translation>端口选择未保存：%1</translation>
    </message>
</context>
</TS>
