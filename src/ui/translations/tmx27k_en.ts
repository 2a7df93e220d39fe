<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ConfigDialog</name>
    <message>
        <source> holds binary data, not a profile: choose a text file such as one that Save configuration wrote</source>
        <translation> holds binary data, not a profile: choose a text file such as one that Save configuration wrote</translation>
    </message>
    <message>
        <source> is not UTF-8 text: save it as UTF-8 and load it again</source>
        <translation> is not UTF-8 text: save it as UTF-8 and load it again</translation>
    </message>
    <message>
        <source>the port is not open (open it in the port panel)</source>
        <translation>the port is not open (open it in the port panel)</translation>
    </message>
    <message>
        <source>Save configuration</source>
        <translation>Save configuration</translation>
    </message>
    <message>
        <source>Load configuration</source>
        <translation>Load configuration</translation>
    </message>
    <message>
        <source>Compare with file</source>
        <translation>Compare with file</translation>
    </message>
    <message>
        <source>File: %1    Station: %2</source>
        <translation>File: %1    Station: %2</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Results</translation>
    </message>
    <message>
        <source>&amp;Write</source>
        <translation>&amp;Write</translation>
    </message>
    <message>
        <source>Reading the module at station %1...</source>
        <translation>Reading the module at station %1...</translation>
    </message>
    <message>
        <source>id: %1; nothing was saved</source>
        <translation>id: %1; nothing was saved</translation>
    </message>
    <message>
        <source>id = %1</source>
        <translation>id = %1</translation>
    </message>
    <message>
        <source>; nothing was written to the module</source>
        <translation>; nothing was written to the module</translation>
    </message>
    <message>
        <source>Press Write to write these values to station %1, in this order:</source>
        <translation>Press Write to write these values to station %1, in this order:</translation>
    </message>
    <message>
        <source>  %1 = %2</source>
        <translation>  %1 = %2</translation>
    </message>
    <message>
        <source>cannot write %1: %2</source>
        <translation>cannot write %1: %2</translation>
    </message>
    <message>
        <source>%1 values saved to %2</source>
        <translation>%1 values saved to %2</translation>
    </message>
    <message>
        <source>%1: %2; nothing was saved</source>
        <translation>%1: %2; nothing was saved</translation>
    </message>
    <message>
        <source>%1 = %2</source>
        <translation>%1 = %2</translation>
    </message>
    <message>
        <source>Reading back...</source>
        <translation>Reading back...</translation>
    </message>
    <message>
        <source>%1 = %2: written</source>
        <translation>%1 = %2: written</translation>
    </message>
    <message>
        <source>%1 values written and read back</source>
        <translation>%1 values written and read back</translation>
    </message>
    <message>
        <source>%1 of %2 values did not read back</source>
        <translation>%1 of %2 values did not read back</translation>
    </message>
    <message>
        <source>%1: read back: %2  FAIL</source>
        <translation>%1: read back: %2  FAIL</translation>
    </message>
    <message>
        <source>%1: read back %2, expected %3  %4</source>
        <translation>%1: read back %2, expected %3  %4</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>the module holds every value of the file</source>
        <translation>the module holds every value of the file</translation>
    </message>
    <message>
        <source>%1 of %2 values differ</source>
        <translation>%1 of %2 values differ</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1: %2  same</source>
        <translation>%1: %2  same</translation>
    </message>
    <message>
        <source>%1: module %2, file %3  DIFFERS</source>
        <translation>%1: module %2, file %3  DIFFERS</translation>
    </message>
    <message>
        <source>The profile asks for a restart: press Restart in the window when the values are in (new line settings take effect then).</source>
        <translation>The profile asks for a restart: press Restart in the window when the values are in (new line settings take effect then).</translation>
    </message>
    <message>
        <source>write %1 %2: %3; the values after it were not written</source>
        <translation>write %1 %2: %3; the values after it were not written</translation>
    </message>
    <message>
        <source>FAIL</source>
        <translation>FAIL</translation>
    </message>
    <message>
        <source>Writing to station %1...</source>
        <translation>Writing to station %1...</translation>
    </message>
    <message>
        <source>; nothing was written</source>
        <translation>; nothing was written</translation>
    </message>
    <message>
        <source>Station 0: looking for the one module on the line...</source>
        <translation>Station 0: looking for the one module on the line...</translation>
    </message>
    <message>
        <source>The module at station %1 answers station 0 alone; the job goes to station %1.</source>
        <translation>The module at station %1 answers station 0 alone; the job goes to station %1.</translation>
    </message>
    <message>
        <source>more than one module answers station 0: set ADDR to the module&apos;s station</source>
        <translation>more than one module answers station 0: set ADDR to the module&apos;s station</translation>
    </message>
    <message>
        <source>no module answers station 0</source>
        <translation>no module answers station 0</translation>
    </message>
    <message>
        <source>; nothing was saved</source>
        <translation>; nothing was saved</translation>
    </message>
    <message>
        <source>; nothing was compared</source>
        <translation>; nothing was compared</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Save configuration...</source>
        <translation>&amp;Save configuration...</translation>
    </message>
    <message>
        <source>&amp;Load configuration...</source>
        <translation>&amp;Load configuration...</translation>
    </message>
    <message>
        <source>&amp;Compare with file...</source>
        <translation>&amp;Compare with file...</translation>
    </message>
    <message>
        <source>Save &amp;monitor as...</source>
        <translation>Save &amp;monitor as...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>&amp;Timestamps</source>
        <translation>&amp;Timestamps</translation>
    </message>
    <message>
        <source>T&amp;rend...</source>
        <translation>T&amp;rend...</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;About TMX27K</source>
        <translation>&amp;About TMX27K</translation>
    </message>
    <message>
        <source>About &amp;Qt</source>
        <translation>About &amp;Qt</translation>
    </message>
    <message>
        <source>The language changes when TMX27K is started the next time.</source>
        <translation>The language changes when TMX27K is started the next time.</translation>
    </message>
    <message>
        <source>Save monitor as</source>
        <translation>Save monitor as</translation>
    </message>
    <message>
        <source>Text files (*.txt);;All files (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>Cannot write %1: %2. Choose another folder or name.</source>
        <translation>Cannot write %1: %2. Choose another folder or name.</translation>
    </message>
    <message>
        <source>Profiles (*.ini);;All files (*)</source>
        <translation>Profiles (*.ini);;All files (*)</translation>
    </message>
    <message>
        <source>Save configuration</source>
        <translation>Save configuration</translation>
    </message>
    <message>
        <source>Load configuration</source>
        <translation>Load configuration</translation>
    </message>
    <message>
        <source>Compare with file</source>
        <translation>Compare with file</translation>
    </message>
    <message>
        <source>About TMX27K</source>
        <translation>About TMX27K</translation>
    </message>
    <message>
        <source>TMX27K configuration and test tool %1
%2</source>
        <translation>TMX27K configuration and test tool %1
%2</translation>
    </message>
    <message>
        <source>&amp;Stations...</source>
        <translation>&amp;Stations...</translation>
    </message>
</context>
<context>
    <name>RegisterList</name>
    <message>
        <source>协议1</source>
        <translation>Protocol 1</translation>
    </message>
    <message>
        <source>协议2</source>
        <translation>Protocol 2</translation>
    </message>
</context>
<context>
    <name>StationsWindow</name>
    <message>
        <source>Stations - %1</source>
        <translation>Stations - %1</translation>
    </message>
    <message>
        <source>Stations &amp;from</source>
        <translation>Stations &amp;from</translation>
    </message>
    <message>
        <source>First station</source>
        <translation>First station</translation>
    </message>
    <message>
        <source>&amp;to</source>
        <translation>&amp;to</translation>
    </message>
    <message>
        <source>Last station</source>
        <translation>Last station</translation>
    </message>
    <message>
        <source>&amp;Search</source>
        <translation>&amp;Search</translation>
    </message>
    <message>
        <source>Stations</source>
        <translation>Stations</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>Identifier</source>
        <translation>Identifier</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>Last reply</source>
        <translation>Last reply</translation>
    </message>
    <message>
        <source>Good</source>
        <translation>Good</translation>
    </message>
    <message>
        <source>Missed</source>
        <translation>Missed</translation>
    </message>
    <message>
        <source>Double-click a station to put it into ADDR</source>
        <translation>Double-click a station to put it into ADDR</translation>
    </message>
    <message>
        <source>Looking for stations %1 to %2...</source>
        <translation>Looking for stations %1 to %2...</translation>
    </message>
    <message>
        <source>The port is not open: open it in the port panel, then press Search.</source>
        <translation>The port is not open: open it in the port panel, then press Search.</translation>
    </message>
    <message>
        <source>The search stopped: %1</source>
        <translation>The search stopped: %1</translation>
    </message>
    <message>
        <source>Looking for stations %1 to %2: at %3, found: %4</source>
        <translation>Looking for stations %1 to %2: at %3, found: %4</translation>
    </message>
    <message>
        <source>none yet</source>
        <translation>none yet</translation>
    </message>
    <message>
        <source>No station answers from %1 to %2 at these line settings.</source>
        <translation>No station answers from %1 to %2 at these line settings.</translation>
    </message>
    <message numerus="yes">
        <source>%n station(s) answer: %1. Reading each every second.</source>
        <translation>
            <numerusform>%n station answers: %1. Reading it every second.</numerusform>
            <numerusform>%n stations answer: %1. Reading each every second.</numerusform>
        </translation>
    </message>
    <message>
        <source>The port is not open: readings wait until it is.</source>
        <translation>The port is not open: readings wait until it is.</translation>
    </message>
    <message>
        <source>The port failed: %1</source>
        <translation>The port failed: %1</translation>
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
        <translation>Temperature trend</translation>
    </message>
    <message>
        <source>no readings yet</source>
        <translation>no readings yet</translation>
    </message>
    <message>
        <source>temperature (°C)</source>
        <translation>temperature (°C)</translation>
    </message>
    <message>
        <source>no reading</source>
        <translation>no reading</translation>
    </message>
    <message>
        <source>no reading so far</source>
        <translation>no reading so far</translation>
    </message>
    <message>
        <source>local time, %1</source>
        <translation>local time, %1</translation>
    </message>
</context>
<context>
    <name>TrendWindow</name>
    <message>
        <source>Trend - station %1</source>
        <translation>Trend - station %1</translation>
    </message>
    <message>
        <source>&amp;Interval:</source>
        <translation>&amp;Interval:</translation>
    </message>
    <message>
        <source>Interval</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>&amp;Pause</source>
        <translation>&amp;Pause</translation>
    </message>
    <message>
        <source>C&amp;lear</source>
        <translation>C&amp;lear</translation>
    </message>
    <message>
        <source>Save as &amp;CSV...</source>
        <translation>Save as &amp;CSV...</translation>
    </message>
    <message>
        <source>Save as pict&amp;ure...</source>
        <translation>Save as pict&amp;ure...</translation>
    </message>
    <message>
        <source>&amp;Resume</source>
        <translation>&amp;Resume</translation>
    </message>
    <message>
        <source>Save trend as CSV</source>
        <translation>Save trend as CSV</translation>
    </message>
    <message>
        <source>CSV files (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>Save trend as picture</source>
        <translation>Save trend as picture</translation>
    </message>
    <message>
        <source>PNG pictures (*.png);;SVG drawings (*.svg)</source>
        <translation>PNG pictures (*.png);;SVG drawings (*.svg)</translation>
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
        <translation>min —  max —  mean —</translation>
    </message>
    <message>
        <source>min %1  max %2  mean %3</source>
        <translation>min %1  max %2  mean %3</translation>
    </message>
    <message>
        <source>    good %1  missed %2  bad %3</source>
        <translation>    good %1  missed %2  bad %3</translation>
    </message>
    <message>
        <source>Cannot write %1: %2. Choose another folder or name.</source>
        <translation>Cannot write %1: %2. Choose another folder or name.</translation>
    </message>
    <message>
        <source>Cannot write %1. Choose another folder or name.</source>
        <translation>Cannot write %1. Choose another folder or name.</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>TMX27K Debugging Software V1.0</source>
        <translation>TMX27K Debugging Software V1.0</translation>
    </message>
    <message>
        <source>Communication port</source>
        <translation>Communication port</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>No 43000</translation>
    </message>
    <message>
        <source>Baud rate</source>
        <translation>Baud rate</translation>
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
        <translation>PC: no 1.5 stop bits</translation>
    </message>
    <message>
        <source>Stop bits</source>
        <translation>Stop bits</translation>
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
        <translation>Parity</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>MASK</source>
        <translation>Mark</translation>
    </message>
    <message>
        <source>SPACE</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>Closed</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close port first</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>ADDR</source>
        <translation>ADDR</translation>
    </message>
    <message>
        <source>The station address of the device that needs to be configured, please use 0 for broadcasting</source>
        <translation>The station address of the device that needs to be configured, please use 0 for broadcasting</translation>
    </message>
    <message>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <source>Restart module</source>
        <translation>Restart module</translation>
    </message>
    <message>
        <source>Sending instructions within 2 seconds of module power on can perform baud rate, verification, stop bit, and station address reset to 9600, 8 N 1</source>
        <translation>Sending instructions within 2 seconds of module power on can perform baud rate, verification, stop bit, and station address reset to 9600, 8 N 1</translation>
    </message>
    <message>
        <source>Reset comm parameters</source>
        <translation>Reset comm parameters</translation>
    </message>
    <message>
        <source>Real-time temperature(℃)</source>
        <translation>Real-time temperature(℃)</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>Device address SET</source>
        <translation>Device address SET</translation>
    </message>
    <message>
        <source>SET</source>
        <translation>SET</translation>
    </message>
    <message>
        <source>Update time(S）</source>
        <translation>Update time(S）</translation>
    </message>
    <message>
        <source>ID</source>
        <translation>ID</translation>
    </message>
    <message>
        <source>Random ID, will repeat</source>
        <translation>Random ID, will repeat</translation>
    </message>
    <message>
        <source>PC Does not support 43000</source>
        <translation>PC Does not support 43000</translation>
    </message>
    <message>
        <source>stop bits</source>
        <translation>stop bits</translation>
    </message>
    <message>
        <source>The PC version does not support 1.5, but can be tested using the 2.0 stop bit. After modification, a restart is required</source>
        <translation>The PC version does not support 1.5, but can be tested using the 2.0 stop bit. After modification, a restart is required</translation>
    </message>
    <message>
        <source>verify</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>After modification, a restart is required</source>
        <translation>After modification, a restart is required</translation>
    </message>
    <message>
        <source>sensor type</source>
        <translation>sensor type</translation>
    </message>
    <message>
        <source>(-12.8-12.7)</source>
        <translation>(-12.8-12.7)</translation>
    </message>
    <message>
        <source>Offset Value Setting</source>
        <translation>Offset Value Setting</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>The setting range is (-12.8~12.7)</source>
        <translation>The setting range is (-12.8~12.7)</translation>
    </message>
    <message>
        <source>AUTO Send time（S）</source>
        <translation>AUTO Send time（S）</translation>
    </message>
    <message>
        <source>Turn off automatic sending function when 0</source>
        <translation>Turn off automatic sending function when 0</translation>
    </message>
    <message>
        <source>LED blinking mode setting</source>
        <translation>LED blinking mode setting</translation>
    </message>
    <message>
        <source>Mode 1 flashes upon receiving data, while Mode 2 flashes upon receiving correct data</source>
        <translation>Mode 1 flashes upon receiving data, while Mode 2 flashes upon receiving correct data</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>Protocol</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>Auto send</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>LED灯设置</source>
        <translation>LED</translation>
    </message>
    <message>
        <source>Monitor</source>
        <translation>Monitor</translation>
    </message>
    <message>
        <source>This software does not support 43000 baud rate
</source>
        <translation>This software does not support 43000 baud rate
</translation>
    </message>
    <message>
        <source>CLR</source>
        <translation>CLR</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Command5</source>
        <translation>Command5</translation>
    </message>
    <message>
        <source>TMX27K Debugging Software </source>
        <translation>TMX27K Debugging Software </translation>
    </message>
    <message>
        <source>select</source>
        <translation>select</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>select</translation>
    </message>
    <message>
        <source>This software does not support 43000 baud rate</source>
        <translation>This software does not support 43000 baud rate</translation>
    </message>
    <message>
        <source>Serial port not found!</source>
        <translation>Serial port not found!</translation>
    </message>
    <message>
        <source>warn</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>COM%1: the serial port cannot be opened: </source>
        <translation>COM%1: the serial port cannot be opened: </translation>
    </message>
    <message>
        <source>COM%1: the serial port stopped working (%2). Check the cable and open it again.</source>
        <translation>COM%1: the serial port stopped working (%2). Check the cable and open it again.</translation>
    </message>
    <message>
        <source>Serial port not open!</source>
        <translation>Serial port not open!</translation>
    </message>
    <message>
        <source>Reset successful</source>
        <translation>Reset successful</translation>
    </message>
    <message>
        <source>Please choose first</source>
        <translation>Please choose first</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Searching: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, </source>
        <translation>Searched: COM-%1, baud rate = %2, </translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, 端口不支持此波特率</source>
        <translation>Searched: COM-%1, baud rate = %2, the port does not support this rate</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>The saved settings are not used: %1</source>
        <translation>The saved settings are not used: %1</translation>
    </message>
    <message>
        <source>%1 is gone: %2 was removed. Plug it in again to have it selected again, or choose another port.</source>
        <translation>%1 is gone: %2 was removed. Plug it in again to have it selected again, or choose another port.</translation>
    </message>
    <message>
        <source>its device</source>
        <translation>its device</translation>
    </message>
    <message>
        <source>The port choice was not saved: %1</source>
        <translation>The port choice was not saved: %1</translation>
    </message>
</context>
</TS>
