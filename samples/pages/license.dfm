object License: TLicense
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
  object pnlBanner: TPanel
    Left = 0
    Top = 0
    Width = 495
    Height = 58
    Align = alTop
    BevelOuter = bvNone
    Color = clWindow
    TabOrder = 10
    object lblHeading: TLabel
      Left = 16
      Top = 10
      Width = 300
      Height = 13
      Caption = 'License Agreement'
      Font.Charset = DEFAULT_CHARSET
      Font.Color = clWindowText
      Font.Height = -13
      Font.Name = 'MS Sans Serif'
      Font.Style = [fsBold]
      ParentFont = False
    end
    object lblSubheading: TLabel
      Left = 28
      Top = 32
      Width = 400
      Height = 13
      Caption = 'Please read the license agreement carefully.'
    end
  end
  object bvlTop: TBevel
    Left = 0
    Top = 58
    Width = 495
    Height = 2
    Shape = bsTopLine
  end
  object lblRead: TLabel
    Left = 24
    Top = 68
    Width = 440
    Height = 13
    Caption = 'Please read the following license agreement to its end.'
  end
  object memLicense: TMemo
    Left = 24
    Top = 88
    Width = 447
    Height = 160
    ReadOnly = True
    ScrollBars = ssVertical
    TabOrder = 0
    Tag = 2
  end
  object rbAccept: TRzRadioButton
    Left = 24
    Top = 258
    Width = 400
    Height = 17
    Caption = 'I &accept the terms in the license agreement'
    Enabled = False
    Hint = 'LICENSEACCEPTED'
    TabOrder = 1
  end
  object rbDecline: TRzRadioButton
    Left = 24
    Top = 280
    Width = 400
    Height = 17
    Caption = 'I &do not accept the terms in the license agreement'
    Checked = True
    Hint = 'LICENSEDECLINED'
    TabOrder = 2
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
    Enabled = True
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
