 object Welcome: TWelcome
  Left = 0
  Top = 0
  BorderStyle = bsDialog
  Caption = '$TITLE$ Setup'
  ClientHeight = 360
  ClientWidth = 495
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object pnlSide: TPanel
    Left = 0
    Top = 0
    Width = 164
    Height = 312
    BevelOuter = bvNone
    Color = $00804000
    TabOrder = 11
    object lblBrand: TLabel
      Left = 16
      Top = 24
      Width = 130
      Height = 40
      AutoSize = False
      Caption = 'Ferrix'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWhite
      Font.Height = -27
      Font.Name = 'Arial'
      Font.Style = [fsBold]
      ParentFont = False
      Transparent = True
    end
    object lblProduct: TLabel
      Left = 16
      Top = 68
      Width = 130
      Height = 20
      AutoSize = False
      Caption = '$TITLE$'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWhite
      Font.Height = -15
      Font.Name = 'Arial'
      Font.Style = []
      ParentFont = False
      Transparent = True
    end
  end
  object lblWelcome: TLabel
    Left = 180
    Top = 20
    Width = 300
    Height = 40
    AutoSize = False
    Caption = 'Welcome to the $TITLE$ Setup Wizard'
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWindowText
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentFont = False
    WordWrap = True
  end
  object lblIntro: TLabel
    Left = 180
    Top = 80
    Width = 300
    Height = 120
    AutoSize = False
    Caption = 'This wizard installs $TITLE$ $VERSION$ of $COMPANY$ on your computer.'#13#10#13#10'It is recommended that you close all other applications before continuing.'#13#10#13#10'Click Next to continue, or Cancel to exit Setup.'
    WordWrap = True
  end
  object bvlBottom: TBevel
    Left = 0
    Top = 312
    Width = 495
    Height = 2
    Shape = bsTopLine
  end
  object btnBack: TButton
    Left = 246
    Top = 324
    Width = 75
    Height = 23
    Caption = '< &Back'
    Enabled = False
    TabOrder = 20
    Tag = 2
  end
  object btnNext: TButton
    Left = 321
    Top = 324
    Width = 75
    Height = 23
    Caption = '&Next >'
    Default = True
    TabOrder = 21
    Tag = 1
  end
  object btnCancel: TButton
    Left = 408
    Top = 324
    Width = 75
    Height = 23
    Caption = 'Cancel'
    Enabled = True
    TabOrder = 22
    Tag = 3
  end
end
